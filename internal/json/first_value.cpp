/*
 * Steps through the text with a small state machine whose whole state lives in the members, so a
 * piece may end anywhere, even between a backslash and the byte it escapes. Strings are searched
 * in bulk for the next quote or backslash; everything else goes byte by byte.
 */
#include "internal/json/first_value.h"

namespace qv::json {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A byte that may go on with a number; the Reader stops a number at the first
// byte that cannot, or earlier.
bool mayContinueNumber(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }

}  // namespace

bool FirstValueScan::feed(std::string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && step_ != Step::decided) {
        if (step_ == Step::string) {
            if (escaped_) {
                escaped_ = false;
                ++i;
                continue;
            }
            i = piece.find_first_of("\"\\", i);
            // The string goes on in the next piece, with step_ unchanged.
            if (i == std::string_view::npos) break;
            if (piece[i] == '\\') {
                escaped_ = true;
            } else {
                step_ = depth_ == 0 ? Step::decided : Step::nested;
            }
            ++i;
            continue;
        }
        const char c = piece[i++];
        switch (step_) {
            case Step::beforeValue:
                if (isSpace(c)) break;
                if (c == '{' || c == '[') {
                    depth_ = 1;
                    step_ = Step::nested;
                } else if (c == '"') {
                    step_ = Step::string;
                } else if (c == 't' || c == 'n' || c == 'f') {
                    // The first letter is already taken: "false" has 4 bytes left, "true" and
                    // "null" 3.
                    literalLeft_ = c == 'f' ? 4 : 3;
                    step_ = Step::literal;
                } else if (c == '-' || isDigit(c)) {
                    step_ = Step::number;
                } else {
                    step_ = Step::decided;  // no value begins with it: the Reader stops here
                }
                break;
            case Step::nested:
                if (c == '"') {
                    step_ = Step::string;
                } else if (c == '{' || c == '[') {
                    // Kinds of bracket are not told apart: at a mismatch such as "[}" the Reader
                    // stops anyway.
                    ++depth_;
                } else if ((c == '}' || c == ']') && --depth_ == 0) {
                    step_ = Step::decided;
                }
                break;
            case Step::literal:
                if (--literalLeft_ == 0) step_ = Step::decided;
                break;
            case Step::number:
                // "12" stays open, since another digit may follow; "12," is decided at the comma.
                if (!mayContinueNumber(c)) step_ = Step::decided;
                break;
            case Step::string:
            case Step::decided: break;
        }
    }
    return decided();
}

}  // namespace qv::json
