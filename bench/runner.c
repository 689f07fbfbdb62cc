/* runner: times commands side by side.
 *
 *   runner [-p] [-c CPU] ROUNDS RUNS INPUT CMD1 [ARGS] -- CMD2 [ARGS] [-- ...]
 *
 * Pins itself (and so every child) to one CPU, then for each of ROUNDS
 * rounds runs every command RUNS times with standard input from INPUT (a
 * file, or with -p a pipe that the runner fills), rotating the
 * order of the commands from round to round. With -p the runner copies
 * the file into the pipe through a small buffer, as `cat FILE |` would,
 * so that its own memory does not count in the child's peak (a child
 * spawned from a large process starts out sharing that process's pages).
 * A command whose first word is <FILE takes its standard input from FILE
 * instead, and is printed under that word, so that runs of one program on
 * two inputs can be compared side by side. Each round's time of a
 * command is the median of its runs. Prints, per command, the median over
 * the rounds of its round time, of its ratio to the first command's time
 * in the same round, and its largest peak resident set size.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int compare(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *v, int n) {
  qsort(v, (size_t)n, sizeof *v, compare);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static char buffer[1 << 17];

/* Runs argv once; returns wall seconds and stores the peak RSS in KiB. */
static double run_once(char **argv, const char *input, int piped, long *rss) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  double start = now_seconds();
  if (piped) {
    if (pipe(fds) != 0) exit(2);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
    perror(argv[0]);
    exit(2);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (piped) {
    close(fds[0]);
    int fd = open(input, O_RDONLY);
    for (;;) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      ssize_t done = 0;
      while (done < got) {
        ssize_t n = write(fds[1], buffer + done, (size_t)(got - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
      }
      if (done < got) break;
    }
    close(fd);
    close(fds[1]);
  }
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  double elapsed = now_seconds() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    exit(2);
  }
  *rss = usage.ru_maxrss;
  return elapsed;
}

int main(int argc, char **argv) {
  int piped = 0, cpu = -1, i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '-'; ++i) {
    if (strcmp(argv[i], "-p") == 0) piped = 1;
    else if (strcmp(argv[i], "-c") == 0 && i + 1 < argc) cpu = atoi(argv[++i]);
  }
  if (argc - i < 4) {
    fprintf(stderr, "usage: runner [-p] [-c CPU] ROUNDS RUNS INPUT CMD... [-- CMD...]\n");
    return 2;
  }
  int rounds = atoi(argv[i]), runs = atoi(argv[i + 1]);
  const char *input = argv[i + 2];
  char **commands[16];
  int count = 0;
  commands[count++] = &argv[i + 3];
  for (int j = i + 3; j < argc; ++j) {
    if (strcmp(argv[j], "--") == 0) {
      argv[j] = NULL;
      if (count < 16) commands[count++] = &argv[j + 1];
    }
  }
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  double *times = calloc((size_t)(count * rounds), sizeof(double));
  double *ratios = calloc((size_t)(count * rounds), sizeof(double));
  double *samples = calloc((size_t)runs, sizeof(double));
  long peak[16] = {0};
  long rss;
  const char *inputs[16];
  const char *labels[16];
  for (int c = 0; c < count; ++c) {
    labels[c] = commands[c][0];
    inputs[c] = input;
    if (commands[c][0][0] == '<' && commands[c][1] != NULL) {
      inputs[c] = commands[c][0] + 1;
      ++commands[c];
    }
  }
  for (int c = 0; c < count; ++c) run_once(commands[c], inputs[c], piped, &rss); /* warm-up */
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < count; ++k) {
      int c = (k + r) % count; /* rotate the order each round */
      for (int s = 0; s < runs; ++s) {
        samples[s] = run_once(commands[c], inputs[c], piped, &rss);
        if (rss > peak[c]) peak[c] = rss;
      }
      times[c * rounds + r] = median(samples, runs);
    }
    for (int c = 0; c < count; ++c) ratios[c * rounds + r] = times[c * rounds + r] / times[r];
  }
  for (int c = 0; c < count; ++c) {
    double t = median(times + c * rounds, rounds);
    double q = median(ratios + c * rounds, rounds);
    printf("%s\t%.6f\t%.4f\t%ld\n", labels[c], t, q, peak[c]);
  }
  return 0;
}
