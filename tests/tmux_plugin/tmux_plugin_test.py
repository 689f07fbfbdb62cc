#!/usr/bin/env python3
"""Loads the tmux plugin (contrib/tmux-plugin) into real tmux servers and checks what it set up.

Each server has a socket of its own in a temporary folder and a configuration that only
loads the plugin. A stand-in reader records its arguments; its folder's name holds a space,
quotes, '#{', '##', '%', '$' and parentheses, so that every command the plugin builds is seen to
quote it. A client of the server runs in a pane of a second tmux, whose screen shows what
that client draws.

  tmux_plugin_test.py [--cmake CMAKE] [--build-dir DIR] CHECK      (exit status 77: tmux is not installed)
"""
import argparse
import os
import pathlib
import re
import select
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache folder beside the sources
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "docs"))
from doc_checks import README, CheckFailed, expect, recipe  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
PLUGIN = ROOT / "contrib" / "tmux-plugin" / "lanternfly-sessions.tmux"
CALL = ("#(#{@lanternfly-sessions-quoted-command} --summary"
        "#{@lanternfly-sessions-quoted-summary-arguments})")
SUMMARY = "2 attention, 1 working"
ODD_FOLDER = "stand in #{x} ##1 (it's) $HOME %s; x"


def wait_until(probe, what, timeout=30):
    """PROBE()'s first true value: the screen of a terminal has no event to wait for, so it
    is read again until it shows WHAT."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        expect(time.monotonic() < deadline, "timed out waiting for %s" % what)
        time.sleep(0.05)


class Rig:
    """A scratch folder with the stand-in reader, its signal pipe and the tmux servers."""

    def __init__(self, scratch):
        self.scratch = pathlib.Path(scratch)
        self.home = self.scratch / "home"
        self.home.mkdir()
        self.bin = self.scratch / ODD_FOLDER
        self.bin.mkdir()
        self.log = self.scratch / "arguments.log"
        self.signal_path = self.scratch / "signal"
        os.mkfifo(self.signal_path)
        # The test holds both ends open, so reading waits for the stand-in's
        # line and never sees an end of file.
        self.signal = os.open(self.signal_path, os.O_RDONLY | os.O_NONBLOCK)
        self.signal_writer = os.open(self.signal_path, os.O_WRONLY)
        self.reader = self.bin / "lanternfly-sessions"
        self.reader.write_text("""#!/bin/sh
# A stand-in reader: records its arguments, one per line, then a blank line.
{ for word in "$@"; do printf '%%s\\n' "$word"; done; echo; } >> %(log)s
case $1 in
  --summary) printf '%%s' %(summary)s ;;
  --focus) echo focus > %(signal)s ;;
  --watch) echo 'THE WATCH VIEW'; echo watch > %(signal)s; read -r line ;;
esac
""" % {"log": shlex.quote(str(self.log)), "summary": shlex.quote(SUMMARY),
       "signal": shlex.quote(str(self.signal_path))})
        self.reader.chmod(0o755)
        self.servers = []

    def env(self, with_reader):
        path = "/usr/bin:/bin"
        if with_reader:
            path = "%s:%s" % (self.bin, path)
        return {"HOME": str(self.home), "PATH": path, "TERM": "xterm-256color",
                "LANG": "C.UTF-8"}

    def server(self, name, with_reader=True):
        server = Tmux(self.scratch / name, self.env(with_reader))
        self.servers.append(server)
        return server

    def config(self, name, lines, plugin=PLUGIN):
        path = self.scratch / (name + ".conf")
        if plugin:
            lines = lines + ["run-shell %s" % tmux_quoted(str(plugin))]
        path.write_text("".join(line + "\n" for line in lines))
        return path

    def invocations(self):
        """The stand-in's runs so far, each as its list of arguments."""
        if not self.log.exists():
            return []
        return [run.split("\n") for run in self.log.read_text().split("\n\n") if run]

    def await_signal(self, expected):
        ready, _, _ = select.select([self.signal], [], [], 30)
        expect(ready, "the stand-in reader was not run with --%s" % expected)
        line = os.read(self.signal, 100).decode()
        expect(line == expected + "\n", "the stand-in signalled %r, not %r" % (line, expected))

    def close(self):
        for server in self.servers:
            server.kill()
        os.close(self.signal)
        os.close(self.signal_writer)


def tmux_quoted(text):
    """TEXT as one word of a tmux configuration file, in single quotes."""
    expect("'" not in text, "no quote expected in %r" % text)
    return "'%s'" % text


class Tmux:
    """One tmux server on its own socket."""

    def __init__(self, socket, env):
        self.socket = socket
        self.env = env

    def run(self, *words, check=True):
        done = subprocess.run(["tmux", "-S", str(self.socket)] + list(words), env=self.env,
                              capture_output=True, timeout=30)
        expect(not check or done.returncode == 0,
               "tmux %s failed: %s" % (" ".join(words), done.stderr.decode()))
        return done.stdout.decode()

    def start(self, config):
        """Starts the server with CONFIG; tmux runs the command only once the whole
        configuration, the plugin with it, has been read."""
        self.run("-f", str(config), "new-session", "-d", "-x", "120", "-y", "10")

    def option(self, name):
        return self.run("show-option", "-gv", name).rstrip("\n")

    def client_command(self, config=None):
        words = ["tmux", "-S", str(self.socket)]
        if config:
            words += ["-f", str(config), "new-session"]
        else:
            words += ["attach"]
        return shlex.join(words)

    def kill(self):
        self.run("kill-server", check=False)


class Screen:
    """A second tmux whose only pane runs a client of the server under test."""

    def __init__(self, rig, command):
        # A socket of its own each time: a killed server's socket file stays.
        self.outer = rig.server("outer-%d.sock" % len(rig.servers))
        self.outer.run("-f", "/dev/null", "new-session", "-d", "-x", "200", "-y", "12", command)
        self.outer.run("set-option", "-g", "status", "off")

    def lines(self):
        return self.outer.run("capture-pane", "-p").rstrip("\n").split("\n")

    def status_line(self):
        return self.lines()[-1]

    def press(self, *keys):
        self.outer.run("send-keys", *keys)


def check_status_right(rig, _options):
    """status-right as read back: the placeholder replaced, or the summary added once to
    what was there; loading the plugin twice changes nothing more."""
    default = rig.server("default.sock")
    tmux_default = default.run("-f", "/dev/null", "new-session", "-d", ";",
                               "show-option", "-gv", "status-right").rstrip("\n")
    default.kill()
    cases = [
        # name, settings, expected status-left, expected status-right
        ("tmux's own status-right", [], None, CALL + " " + tmux_default),
        ("an existing value", ["set -g status-right 'MINE %H:%M'"], None, CALL + " MINE %H:%M"),
        ("an empty value", ["set -g status-right ''"], None, CALL),
        ("the placeholder", ["set -g status-right 'A #{lanternfly_sessions} B'"], None,
         "A " + CALL + " B"),
        ("the placeholder twice", ["set -g status-right '#{lanternfly_sessions}|#{lanternfly_sessions}'"],
         None, CALL + "|" + CALL),
        ("the placeholder in status-left",
         ["set -g status-left 'L #{lanternfly_sessions}'", "set -g status-right 'R'"],
         "L " + CALL, "R"),
        ("at the end", ["set -g status-right 'MINE'", "set -g @lanternfly-sessions-position end"],
         None, "MINE " + CALL),
        ("not added", ["set -g status-right 'MINE'", "set -g @lanternfly-sessions-position none"],
         None, "MINE"),
    ]
    for number, (name, settings, left, right) in enumerate(cases):
        for times in (1, 2):
            tmux = rig.server("status-%d-%d.sock" % (number, times))
            tmux.start(rig.config("status-%d-%d" % (number, times),
                                  settings + ["run-shell %s" % tmux_quoted(str(PLUGIN))] *
                                  (times - 1)))
            where = "%s, loaded %d time(s)" % (name, times)
            shown = tmux.option("status-right")
            expect(shown == right, "%s: status-right is %r, not %r" % (where, shown, right))
            if left is not None:
                shown = tmux.option("status-left")
                expect(shown == left, "%s: status-left is %r, not %r" % (where, shown, left))
            command = tmux.option("@lanternfly-sessions-quoted-command")
            expect(command == shlex.quote(str(rig.reader)) or
                   command == "'%s'" % str(rig.reader).replace("'", "'\\''"),
                   "%s: the quoted command is %r" % (where, command))
            tmux.kill()


def check_drawn(rig, _options):
    """The client draws the stand-in's summary in its status line, and the stand-in gets
    the summary format exactly as set."""
    form = "!{attention} #x) %s $(id) 'q' ~{working}"
    config = rig.config("drawn", [
        "set -g status-interval 1", "set -g status-right-length 100",
        "set -g status-right '#{lanternfly_sessions} END'",
        "set -g @lanternfly-sessions-summary-format %s" % tmux_quoted(form.replace("'", "")),
        "set -g @lanternfly-sessions-hosts ' gpu  dev*box '"])
    tmux = rig.server("drawn.sock")
    tmux.start(config)
    screen = Screen(rig, tmux.client_command())
    wait_until(lambda: screen.status_line().endswith(SUMMARY + " END"),
               "the summary in the status line")
    calls = [args for args in rig.invocations() if args[0] == "--summary"]
    expected = ["--summary", "--format", form.replace("'", ""), "--host", "gpu", "--host",
                "dev*box"]
    expect(calls and all(args == expected for args in calls),
           "the stand-in ran as %r, not %r" % (calls, expected))


def check_keys(rig, _options):
    """The key table holds both bindings, with the keys the options name; "none" binds
    nothing."""
    cases = [
        # name, settings, expected {key: what its command holds}, keys that stay unbound
        ("the default keys", [], {"a": "--focus attention", "W": "--watch"}, []),
        ("keys of the user's", ["set -g @lanternfly-sessions-focus-key F5",
                                "set -g @lanternfly-sessions-watch-key M-w"],
         {"F5": "--focus attention", "M-w": "--watch"}, ["a", "W"]),
        ("no keys", ["set -g @lanternfly-sessions-focus-key none",
                     "set -g @lanternfly-sessions-watch-key none"], {}, ["a", "W"]),
    ]
    for number, (name, settings, bound, unbound) in enumerate(cases):
        tmux = rig.server("keys-%d.sock" % number)
        tmux.start(rig.config("keys-%d" % number, settings))
        for key, holds in bound.items():
            line = tmux.run("list-keys", "-T", "prefix", key, check=False)
            expect(holds in line and str(rig.bin).replace("#", "##")[:12] in line,
                   "%s: prefix %s is bound as %r" % (name, key, line))
            kind = "run-shell" if holds.startswith("--focus") else "display-popup -E"
            expect(kind in line, "%s: prefix %s does not use %s: %r" % (name, key, kind, line))
        for key in unbound:
            line = tmux.run("list-keys", "-T", "prefix", key, check=False)
            expect(not line.strip(), "%s: prefix %s is bound as %r" % (name, key, line))
        tmux.kill()


def check_pressed(rig, _options):
    """Pressing the keys in a client: the focus key runs the stand-in with --focus
    attention; the watch key shows its view in a popup that closes when it ends."""
    config = rig.config("pressed", ["set -g @lanternfly-sessions-command %s" %
                                    tmux_quoted(str(rig.reader).replace("'", "")),
                                    "set -g @lanternfly-sessions-hosts 'gpu $HOME'"])
    # The folder's name has a quote, which the configuration line above cannot
    # hold: this server gets the reader through the option, as a copy without it.
    plain = pathlib.Path(str(rig.reader).replace("'", ""))
    plain.parent.mkdir(exist_ok=True)
    shutil.copy(rig.reader, plain)
    tmux = rig.server("pressed.sock", with_reader=False)
    tmux.start(config)
    screen = Screen(rig, tmux.client_command())
    wait_until(lambda: tmux.run("list-clients", "-F", "#{client_name}").strip(),
               "the client to attach")
    screen.press("C-b", "a")
    rig.await_signal("focus")
    focus = [args for args in rig.invocations() if args[0] == "--focus"]
    hosts = ["--host", "gpu", "--host", "$HOME"]
    expect(focus == [["--focus", "attention"] + hosts], "the focus key ran %r" % focus)
    screen.press("C-b", "W")
    rig.await_signal("watch")
    watch = [args for args in rig.invocations() if args[0] == "--watch"]
    expect(watch == [["--watch"] + hosts], "the watch key ran %r" % watch)
    wait_until(lambda: any("THE WATCH VIEW" in line for line in screen.lines()),
               "the watch in a popup")
    screen.press("Enter")
    wait_until(lambda: not any("THE WATCH VIEW" in line for line in screen.lines()),
               "the popup to close")


def check_no_reader(rig, _options):
    """Without a reader the plugin shows one message and changes nothing: when loaded as
    tmux starts (the message waits for the client) and from a running server."""
    cases = [
        # how it is loaded, the option's setting, the start of the message
        ("as tmux starts", [], "lanternfly-sessions is not on tmux's PATH"),
        ("from a running server", [], "lanternfly-sessions is not on tmux's PATH"),
        ("as tmux starts", ["set -g @lanternfly-sessions-command 'bin/lanternfly-sessions'"],
         "@lanternfly-sessions-command is bin/lanternfly-sessions, which is not the full path"),
        ("as tmux starts", ["set -g @lanternfly-sessions-command '~/nothing'"],
         "@lanternfly-sessions-command is %s/nothing, which is not the full path" % rig.home),
    ]
    for how, option, reason in cases:
        settings = ["set -g status-right 'MINE'", "set -g display-time 0"] + option
        missing = "lanternfly-sessions: " + reason
        tmux = rig.server("none-%d.sock" % len(rig.servers), with_reader=False)
        config = rig.config("none", settings)
        if how == "as tmux starts":
            # The client starts the server, as typing tmux does.
            environment = ["%s=%s" % item for item in tmux.env.items()]
            screen = Screen(rig, shlex.join(["env"] + environment) + " " +
                            tmux.client_command(config))
        else:
            tmux.start(rig.config("none-later", settings, plugin=None))
            screen = Screen(rig, tmux.client_command())
            wait_until(lambda: tmux.run("list-clients", "-F", "#{client_name}").strip(),
                       "the client to attach")
            tmux.run("run-shell", str(PLUGIN))
        wait_until(lambda: missing in screen.status_line(), "%s: the message" % how)
        # The server's log holds the commands too; "message:" marks what was shown.
        messages = [line for line in tmux.run("show-messages").split("\n")
                    if " message: " + missing in line]
        expect(len(messages) == 1, "%s: the messages are %r" % (how, messages))
        expect(tmux.option("status-right") == "MINE",
               "%s: status-right is %r" % (how, tmux.option("status-right")))
        keys = tmux.run("list-keys", "-T", "prefix")
        expect("lanternfly" not in keys, "%s: keys were bound: %r" % (how, keys))
        hooks = tmux.run("show-hooks", "-g")
        expect("lanternfly" not in hooks, "%s: a hook is left: %r" % (how, hooks))
        tmux.kill()
        screen.outer.kill()


def check_installed(rig, options):
    """cmake --install puts the plugin, executable, where the manual form of the README
    runs it from below the prefix; loaded from there it finds the reader installed beside
    it, with no reader on tmux's PATH."""
    prefix = rig.scratch / "prefix"
    # Every install rule is of the default component; naming it makes cmake
    # list this scratch install apart, so the build folder's install_manifest.txt
    # still lists the user's own last install.
    done = subprocess.run([options.cmake, "--install", options.build_dir, "--prefix", str(prefix),
                           "--component", "Unspecified"], capture_output=True, timeout=120)
    expect(done.returncode == 0, "cmake --install failed: %s" % done.stderr.decode())
    plugin = prefix / "share" / "lanternfly-indicators" / "tmux" / "lanternfly-sessions.tmux"
    expect(plugin.is_file(), "%s was not installed" % plugin)
    mode = plugin.stat().st_mode & 0o777
    expect(mode == 0o755, "the installed plugin's mode is %o, not 755" % mode)
    tmux = rig.server("installed.sock", with_reader=False)
    tmux.start(rig.config("installed", [], plugin=plugin))
    command = tmux.option("@lanternfly-sessions-quoted-command")
    reader = prefix / "bin" / "lanternfly-sessions"
    expect(command == "'%s'" % reader, "the installed plugin runs %r, not %s" % (command, reader))
    expect(tmux.option("status-right").startswith(CALL), "no summary in the status line")


def check_readme(rig, _options):
    """The README's plugin recipe, loaded from the source tree: what it says status-right
    reads afterwards, and the key it names. Its table of options names the options the
    plugin reads, and only those."""
    installed = "/usr/share/lanternfly-indicators/tmux/lanternfly-sessions.tmux"
    text = recipe("tmux-plugin")
    expect(("run-shell " + installed) in text, "the recipe does not run %s" % installed)
    config = rig.scratch / "readme.conf"
    config.write_text(text.replace(installed, tmux_quoted(str(PLUGIN))) + "\n")
    tmux = rig.server("readme.sock")
    tmux.start(config)
    shown = tmux.option("status-right")
    readme = README.read_text()
    expect(shown == CALL + " %H:%M" and ("`%s`" % shown) in readme,
           "status-right reads %r, which the README does not show" % shown)
    line = tmux.run("list-keys", "-T", "prefix", "C-a", check=False)
    expect("--focus attention" in line, "prefix C-a is bound as %r" % line)
    arguments = tmux.option("@lanternfly-sessions-quoted-summary-arguments")
    expect(arguments == " --format '!{attention} ~{working} ={done}'",
           "the summary's arguments are %r" % arguments)
    read = set(re.findall(r"\boption (@lanternfly-sessions-[a-z-]+)", PLUGIN.read_text()))
    listed = set(re.findall(r"^\| `(@lanternfly-sessions-[a-z-]+)` \|", readme, re.M))
    expect(read == listed, "the plugin reads %s, the README lists %s" % (sorted(read),
                                                                        sorted(listed)))


CHECKS = {
    "status-right": check_status_right,
    "drawn": check_drawn,
    "keys": check_keys,
    "pressed": check_pressed,
    "no-reader": check_no_reader,
    "installed": check_installed,
    "readme": check_readme,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", help="the build folder, for the installed check")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("check", choices=sorted(CHECKS))
    options = parser.parse_args()
    if not shutil.which("tmux"):
        print("tmux is not installed: the plugin's checks need a real tmux server")
        return 77
    with tempfile.TemporaryDirectory(prefix="tmux-plugin-") as scratch:
        rig = Rig(scratch)
        try:
            CHECKS[options.check](rig, options)
        except CheckFailed as failure:
            sys.stderr.write("%s: %s\n" % (options.check, failure))
            return 1
        finally:
            rig.close()
    print("%s: the plugin holds" % options.check)
    return 0


if __name__ == "__main__":
    sys.exit(main())
