// The ssh command line that asks another machine: LANTERNFLY_SSH split
// into words as a shell would, and the remote words quoted for its shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sessions {

// The words of a command line as a POSIX shell splits it, with nothing
// expanded: blanks, tabs and newlines separate words; single quotes keep
// everything up to the next one; double quotes keep everything, a
// backslash there escaping only $ ` " \ and a newline; outside quotes a
// backslash keeps the next character (and drops a newline). nullopt for an
// unterminated quote or a backslash at the very end. Without
// `backslashEscapes` (where backslashes separate folders) a backslash is an
// ordinary character everywhere.
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text,
                                                          bool backslashEscapes = true);

// The text as one word for a POSIX shell: unchanged when it holds only
// characters no shell treats specially, otherwise in single quotes.
std::string ShellWord(std::string_view text);

// The ssh command that runs `remoteWords` on `destination`: the ssh words
// (from LANTERNFLY_SSH, or just "ssh"), options that keep it from ever
// prompting, "--", the destination, and the remote command with each word
// quoted for the remote shell (a program path's leading "~/" is left to
// that shell). `terminal` asks for a terminal on the remote side, with
// ssh saying only its errors.
std::vector<std::string> SshCommand(const std::vector<std::string>& ssh,
                                    const std::string& destination,
                                    const std::vector<std::string>& remoteWords,
                                    bool terminal = false);

}  // namespace sessions
