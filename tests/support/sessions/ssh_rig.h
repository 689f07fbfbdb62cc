// A throw-away sshd on 127.0.0.1 whose keys stand for separate machines,
// each with a store of its own, for the end-to-end tests of remote hosts.
#pragma once

#include <string>
#include <vector>

#include "support/temporary_folder.h"

namespace sessions_e2e {

// One sshd on a free loopback port, with its own host key, authorized keys
// and an ssh configuration of aliases. Each machine is a key of its own
// whose forced command points HOME at that machine's folder, puts the
// reader under test first in PATH and then runs the command ssh was given
// through /bin/sh, as a login would. The sshd is stopped and every file
// removed on destruction.
class SshRig {
 public:
  // Starts nothing yet; Missing() says why the rig cannot run here.
  SshRig();
  SshRig(const SshRig&) = delete;
  SshRig& operator=(const SshRig&) = delete;
  ~SshRig();

  // Empty when sshd, ssh and ssh-keygen are all there; otherwise what is
  // missing, for a skip message.
  const std::string& Missing() const { return missing_; }

  // Adds a machine reached by the alias `name`. `prelude` is shell text run
  // by its forced command before the requested command (it may change
  // PATH, print something and exit, or wait for a file).
  void AddMachine(const std::string& name, const std::string& prelude = "");
  // Adds an alias whose port nothing listens on.
  void AddUnreachable(const std::string& name);
  // Starts sshd after the machines were added; false (with the reason in
  // Missing()) when it cannot be started.
  bool Start();

  // The home folder of machine `name`, where its store lives.
  std::string Home(const std::string& name) const;
  // The folder of the rig's own files.
  const std::string& Folder() const { return folder_.Path(); }
  // The ssh command that reaches the aliases: "ssh -F <config>".
  std::string SshCommand() const;
  // What sshd has logged so far, for failure messages.
  std::string Log() const;

 private:
  testing_support::TemporaryFolder folder_;
  std::string missing_;
  std::vector<std::string> machines_;
  std::vector<std::string> unreachable_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace sessions_e2e
