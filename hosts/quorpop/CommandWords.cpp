/*
 * Cuts a command line into words, fills in sender and recipient, and reduces addresses to harmless
 * characters. Splitting has to come before the placeholders are filled, so that a blank or quote
 * in a value cannot make new words.
 */
#include "hosts/quorpop/CommandWords.h"

#include <cctype>

namespace quorpop {

std::optional<std::vector<std::string>> SplitCommand(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: a '' b gives three words, the middle one
  // empty.
  bool inWord = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    // A quote does not end a word, it only adds to it: a'b c'd becomes the single word "ab cd".
    inWord = true;
    if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word += line.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < line.size() && line[j] != '"'; ++j) {
        // Skips the backslash so that the character after it is added and cannot close the quotes.
        // Before other characters the backslash stays as text.
        if (line[j] == '\\' && j + 1 < line.size() && (line[j + 1] == '"' || line[j + 1] == '\\')) ++j;
        word += line[j];
      }
      if (j >= line.size()) return std::nullopt;
      i = j;
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return std::nullopt;
  return words;
}

std::vector<std::string> ExpandPlaceholders(const std::vector<std::string>& words,
                                            const std::string& sender, const std::string& recipient) {
  std::vector<std::string> out;
  for (const std::string& word : words) {
    std::string expanded;
    for (size_t i = 0; i < word.size(); ++i) {
      // A '%' at the end of a word stays as it is. Inserted text is not scanned again, so "%%F"
      // gives "%F" and not the sender.
      if (word[i] != '%' || i + 1 == word.size()) {
        expanded += word[i];
        continue;
      }
      const char next = word[++i];
      if (next == 'F') {
        expanded += sender;
      } else if (next == 'T') {
        expanded += recipient;
      } else if (next == '%') {
        expanded += '%';
      } else {
        expanded += '%';
        expanded += next;
      }
    }
    out.push_back(std::move(expanded));
  }
  return out;
}

std::string AddressArgument(const std::string& address) {
  std::string out;
  for (unsigned char c : address) {
    if (std::isalnum(c) || c == '@' || c == '.' || c == '_' || c == '+' || c == '-' || c == '=') {
      out += static_cast<char>(c);
    }
  }
  // Dashes are cut after the filtering, since dropping a character can bring one to the front:
  // "!-x" becomes "-x" and then "x".
  const size_t first = out.find_first_not_of('-');
  return first == std::string::npos ? std::string() : out.substr(first);
}

}  // namespace quorpop
