// Platform layer, for the request log and for the command line, which print what a site sent.
//
// Text on its way to a terminal or a log. A site's bytes may hold terminal escape sequences (a
// title that retitles the window or clears the screen) and an address may carry a password, so
// nothing of either is printed as it stands. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace mf::platform {

// `utf8` with every control character written as text: tab, line feed and carriage return as
// \t, \n and \r, the other C0 controls and DEL as \xHH, the C1 controls (U+0080 to U+009F) as
// \u00HH; so are the characters that act unseen on the text around them (format characters such
// as the direction overrides and the zero-width ones, line and paragraph separators: \uHHHH, or
// \UHHHHHHHH beyond U+FFFF), and each byte that is not part of a UTF-8 character (\xHH), which a
// terminal might read as a control. With `doubleBackslashes` a backslash becomes \\, so that the
// escapes can be undone.
std::string PrintableText(std::string_view utf8, bool doubleBackslashes = false);

// True for the characters that PrintableText writes as \u escapes (C1 controls, format
// characters, line and paragraph separators), which JSON output escapes too.
bool IsHiddenCharacter(char32_t character);

// `address` with the password of its user information replaced by "***"
// ("http://user:***@host/"); as it is when it has none.
std::string AddressWithoutPassword(std::string_view address);

}  // namespace mf::platform
