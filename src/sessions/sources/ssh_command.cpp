/*
 * Splits a configured ssh command line into words and builds from such words the full argument
 * list that runs a command on another machine. The two halves mirror each other: SplitCommandWords
 * takes shell quoting away, ShellWord puts it on, and SshCommand applies ShellWord to the remote
 * words alone. No state is kept between calls, and nothing is run here.
 */
#include "sessions/sources/ssh_command.h"

namespace sessions {

namespace {

// Lists what may stay bare, so whatever is not listed, a blank, "~" or a non-ASCII byte for
// instance, makes ShellWord quote the whole text.
bool IsPlainShellCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '/' || c == ',' || c == ':' || c == '=' || c == '+' ||
         c == '@' || c == '%';
}

}  // namespace

std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text,
                                                          bool backslashEscapes) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word being empty, so that quotes around nothing still make a word: a '' b
  // gives three words, the second empty.
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      const auto close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      // Stops on the closing quote without ending the word, so a'b c'd is the one word ab cd.
      i = close;
      inWord = true;
    } else if (c == '"') {
      inWord = true;
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '"') break;
        if (backslashEscapes && text[i] == '\\' && i + 1 < text.size()) {
          const char next = text[i + 1];
          if (next == '\n') {
            ++i;
            continue;
          }
          if (next == '$' || next == '`' || next == '"' || next == '\\') {
            word.push_back(next);
            ++i;
            continue;
          }
        }
        word.push_back(text[i]);
      }
    } else if (c == '\\' && backslashEscapes) {
      if (i + 1 >= text.size()) return std::nullopt;
      ++i;
      if (text[i] != '\n') {
        word.push_back(text[i]);
        inWord = true;
      }
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string ShellWord(std::string_view text) {
  // Empty text must be quoted, or the word would vanish from the remote command line.
  bool plain = !text.empty();
  for (const char c : text) plain = plain && IsPlainShellCharacter(c);
  if (plain) return std::string(text);
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes, so they are closed, an escaped quote is
      // added and they are opened again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

std::vector<std::string> SshCommand(const std::vector<std::string>& ssh,
                                    const std::string& destination,
                                    const std::vector<std::string>& remoteWords, bool terminal) {
  std::vector<std::string> command = ssh;
  command.insert(command.end(), {"-o", "BatchMode=yes", "-o", "ConnectTimeout=5"});
  // On a terminal ssh would end with "Connection to DEST closed.": only
  // its errors are wanted there.
  if (terminal) command.insert(command.end(), {"-o", "LogLevel=ERROR", "-t"});
  // Ends ssh's options, so a destination that begins with "-" is not read as one.
  command.push_back("--");
  command.push_back(destination);
  // ssh joins the words with blanks and hands them to the remote shell, so
  // each one is quoted to arrive as exactly one word.
  for (std::size_t i = 0; i < remoteWords.size(); ++i) {
    const std::string& word = remoteWords[i];
    // Quoted, the tilde would not be expanded: "~/my app/run" is sent as ~/'my app/run'.
    if (i == 0 && word.rfind("~/", 0) == 0) {
      command.push_back("~/" + ShellWord(std::string_view(word).substr(2)));
    } else {
      command.push_back(ShellWord(word));
    }
  }
  return command;
}

}  // namespace sessions
