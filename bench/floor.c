/* The floor: the system calls of one hook run and next to no JSON work.
 *
 * It makes the calls that lanternfly-indicators makes for a hook event
 * whose session file exists (read standard input, find the profile folder,
 * test and read the session file, write the temporary file, rename it), but
 * finds its members by a plain text search and writes a fixed layout. Built
 * statically, it is the least time any hook command can take here. With the
 * argument "statusline" it does the same for a status line run.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char *input;
static size_t input_size;

/* The text of "name": "value" at the top of the event, without escapes. */
static int member(const char *name, char *out, size_t room) {
  char key[64];
  snprintf(key, sizeof key, "\"%s\":", name);
  const char *at = memmem(input, input_size, key, strlen(key));
  if (at == NULL) return 0;
  at += strlen(key);
  while (*at == ' ') ++at;
  if (*at != '"') return 0;
  const char *end = memchr(at + 1, '"', input_size - (size_t)(at + 1 - input));
  if (end == NULL || (size_t)(end - at - 1) >= room) return 0;
  memcpy(out, at + 1, (size_t)(end - at - 1));
  out[end - at - 1] = 0;
  return 1;
}

/* The status line run: the run record written in place, and the snapshot
 * (here the raw rate_limits text) through a temporary file. */
static int status_line(void) {
  struct stat st;
  const char *home = getenv("HOME");
  if (home == NULL || stat(home, &st) != 0) return 0;
  char dir[1024], path[1100], tmp[1200];
  snprintf(dir, sizeof dir, "%s/.lanternfly/indicators", home);
  if (stat(dir, &st) != 0) return 0;
  snprintf(path, sizeof path, "%s/statusline-run.json", dir);
  static const char record[] = "{\r\n  \"updatedUtc\": \"2026-01-01T00:00:00.0000000Z\",\r\n  \"fields\": []\r\n}";
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, record, sizeof record - 1) < 0) return 0;
  close(fd);
  const char *limits = memmem(input, input_size, "\"rate_limits\":", 14);
  if (limits == NULL) return 0;
  if (stat(dir, &st) != 0) return 0;
  snprintf(path, sizeof path, "%s/usage.json", dir);
  snprintf(tmp, sizeof tmp, "%s.%d.tmp", path, (int)getpid());
  fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  size_t length = input_size - (size_t)(limits - input);
  if (write(fd, limits, length) < 0) return 0;
  close(fd);
  rename(tmp, path);
  return 0;
}

int main(int argc, char **argv) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  signal(SIGPIPE, SIG_IGN);

  struct stat st;
  size_t cap = 1 << 20;
  if (fstat(0, &st) == 0 && S_ISREG(st.st_mode)) cap = (size_t)st.st_size + 1;
  input = malloc(cap);
  for (;;) {
    if (input_size == cap) input = realloc(input, cap *= 2);
    ssize_t n = read(0, input + input_size, cap - input_size);
    if (n <= 0) break;
    input_size += (size_t)n;
  }

  if (argc > 1 && strcmp(argv[1], "statusline") == 0) return status_line();

  char id[256], event[64], tool[256], cwd[1024], transcript[1024];
  if (!member("session_id", id, sizeof id) || !member("hook_event_name", event, sizeof event)) return 0;
  if (!member("tool_name", tool, sizeof tool)) strcpy(tool, "");
  if (!member("cwd", cwd, sizeof cwd)) strcpy(cwd, "");
  if (!member("transcript_path", transcript, sizeof transcript)) strcpy(transcript, "");

  const char *home = getenv("HOME");
  if (home == NULL || stat(home, &st) != 0) return 0;
  char dir[1024], path[1400], tmp[1500];
  snprintf(dir, sizeof dir, "%s/.lanternfly/indicators/sessions", home);
  if (stat(dir, &st) != 0) return 0;
  snprintf(path, sizeof path, "%s/%s.json", dir, id);
  if (stat(path, &st) == 0) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    char old[4096];
    fstat(fd, &st);
    while (read(fd, old, sizeof old) > 0) {
    }
    close(fd);
  }

  struct tm t;
  gmtime_r(&now.tv_sec, &t);
  char doc[4096];
  int len = snprintf(doc, sizeof doc,
                     "{\r\n  \"sessionId\": \"%s\",\r\n  \"state\": \"working\",\r\n"
                     "  \"cwd\": \"%s\",\r\n  \"transcriptPath\": \"%s\",\r\n  \"event\": \"%s\",\r\n"
                     "  \"detail\": \"%s\",\r\n  \"updatedUtc\": \"%04d-%02d-%02dT%02d:%02d:%02d.%07ldZ\"\r\n}",
                     id, cwd, transcript, event, tool, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec, now.tv_nsec / 100);
  snprintf(tmp, sizeof tmp, "%s.%d.tmp", path, (int)getpid());
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  if (write(fd, doc, (size_t)len) != len) return 0;
  close(fd);
  rename(tmp, path);
  return 0;
}
