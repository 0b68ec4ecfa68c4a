/*
 * Builds the text of messages from paths that may hold any byte. messageLine passes its path
 * through shellQuoted, which escapes line feeds, so a path cannot break the line in two; `what`
 * and `reason` go in as given. pathBelow and leadingBytes stand apart from it and prepare text for
 * callers.
 */
#include "catalog/message_text.h"

namespace dirtally {
namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A control byte as the shell's $'...' quoting writes it.
void appendEscaped(std::string* out, unsigned char c) {
  switch (c) {
    case '\a':
      out->append("\\a");
      return;
    case '\b':
      out->append("\\b");
      return;
    case '\t':
      out->append("\\t");
      return;
    case '\n':
      out->append("\\n");
      return;
    case '\v':
      out->append("\\v");
      return;
    case '\f':
      out->append("\\f");
      return;
    case '\r':
      out->append("\\r");
      return;
    default: {
      // Three octal digits, the highest first: 0x1B is 27, which gives 0, 3 and 3, so \033.
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7))};
      out->append(octal, sizeof octal);
    }
  }
}

}  // namespace

std::string shellQuoted(std::string_view text) {
  if (text.empty()) return "''";
  std::string out;
  out.reserve(text.size() + 2);
  // Quotes open only when a plain byte needs them, and each other branch closes them first. So
  // it's becomes 'it'\''s', and a text that starts with a control byte gets no empty pair in
  // front.
  bool quoted = false;  // inside '...'
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isControl(c)) {
      if (quoted) out.push_back('\'');
      quoted = false;
      out.append("$'");
      // A run of control bytes shares one $'...'. This loop moves i itself, at least once, as the
      // byte just tested is the first of the run.
      for (; i < text.size() && isControl(static_cast<unsigned char>(text[i])); ++i) {
        appendEscaped(&out, static_cast<unsigned char>(text[i]));
      }
      out.push_back('\'');
    } else if (c == '\'') {
      if (quoted) out.push_back('\'');
      quoted = false;
      out.append("\\'");
      ++i;
    } else {
      if (!quoted) out.push_back('\'');
      quoted = true;
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  if (quoted) out.push_back('\'');
  return out;
}

std::string_view leadingBytes(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte cut off, and exists because the text is longer than maxBytes. With
  // bytes 61 C3 A9 and a limit of 2, A9 is a continuation byte, so end drops to 1 and only 61 is
  // kept.
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string pathBelow(std::string_view directoryText, std::string_view below, char separator) {
  std::string path(directoryText);
  if (below.empty()) return path;
  const bool drive = separator == '\\' && !path.empty() && path.back() == ':';
  if (!path.empty() && path.back() != separator && path.back() != '/' && !drive) {
    path.push_back(separator);
  }
  path.append(below);
  return path;
}

std::string messageLine(Severity severity, std::string_view what, std::string_view path,
                        std::string_view reason) {
  std::string line("dirtally: ");
  if (severity == Severity::kWarning) line.append("warning: ");
  line.append(what).append(" ").append(shellQuoted(path));
  if (!reason.empty()) line.append(": ").append(reason);
  line.push_back('\n');
  return line;
}

}  // namespace dirtally
