// Where the first JSON value of a text that is still arriving ends, as far as
// the Reader (reader.h) is concerned: a stream reader of a single value can
// stop waiting for more once the text so far decides what the Reader makes of
// it, whatever may follow.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::json {

// Follows a text piece by piece and remembers where it stands, so every byte
// is looked at once however the text is cut. It tracks only what tells where
// a value ends (nesting, strings and their escapes, the length of a literal
// or number at the top) and checks nothing else: a malformed text may be
// taken for unfinished longer than the Reader would need, never the other way
// round. Once the Reader would have stopped reading within what came, the
// scan is decided: the Reader then reads the same from the text so far as
// from any longer text that begins with it.
class FirstValueScan {
public:
    // Takes the next piece of the text; true once the scan is decided (and
    // from then on, whatever comes).
    bool feed(std::string_view piece);

    bool decided() const { return step_ == Step::decided; }

private:
    enum class Step {
        beforeValue,  // white space so far
        nested,       // inside an array or object, depth_ deep
        string,       // inside a string, at depth_ (0: the value itself)
        literal,      // true, false or null at the top, literalLeft_ bytes to come
        number,       // a number at the top, which only a byte after it ends
        decided,
    };

    Step step_ = Step::beforeValue;
    std::size_t depth_ = 0;
    std::size_t literalLeft_ = 0;
    bool escaped_ = false;  // in a string, right after a backslash
};

}  // namespace qv::json
