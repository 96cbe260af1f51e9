// The strict JSON reader of relay messages and of the provider's model listing.
//
// A Reader reads exactly one JSON value from the front of its input: leading
// white space is skipped, the value is read, and reading stops at the value's
// end without looking at what follows. The caller walks the value by kind,
// filling its record as it goes: objects and arrays are iterated, fields are
// filled by the readers at the bottom (which apply the null and type rules of a
// record's fields), and everything else is skipped.
//
// Failures follow the order a reader of the whole value would see them in:
//  - a syntax error ("invalid character 'x' after array element", "unexpected
//    EOF", the nesting limit) stops reading and is the result;
//  - a fill error (a value of the wrong kind, a number that does not fit, bad
//    base64) does not stop reading; the first one is the result once the whole
//    value has been read without a syntax error.
// So once a syntax error is recorded every operation does nothing and loops
// over members or elements end; finish() reports the outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/errors/error.h"

namespace qv::json {

// Kind of the next value, told by its first byte. None: there is no value
// (the reader has failed, or has just recorded why).
enum class Kind { none, null, boolean, number, string, array, object };

// Deepest nesting of arrays and objects that is read; the outermost value is
// level 1.
inline constexpr std::size_t kMaxDepth = 10000;

// Where a value sits, as type errors name it: {"Msg", "id"} reads "Msg.id";
// a record alone names a top-level value.
struct Place {
    std::string_view record;
    std::string_view key = {};
};

// Index of the entry of names (lower-case ASCII) that an object key fills:
// the key equal to it, else the one equal under Unicode simple case folding
// ("TYPE" and "tYpE" fill "type"; U+212A KELVIN SIGN folds onto 'k' and U+017F
// LONG S onto 's').
std::optional<std::size_t> matchKey(std::string_view key, std::span<const std::string_view> names);

// Input that a reader may write over once it has read it (see bytesOverInput).
struct WritableInput {
    char* data;
    std::size_t size;
};

// A string of the input that already stands decoded, as bytesOverInput would
// give it: its opening quote at offset quote, then the size bytes, then the
// closing quote. The bytes are not JSON text and are never scanned; they are
// taken as that string's value when bytesOverInput reaches its quote.
struct DecodedString {
    std::size_t quote;
    std::size_t size;
};

class Reader {
public:
    explicit Reader(std::string_view input) : p_(input.data()), end_(input.data() + input.size()) {}
    explicit Reader(WritableInput input, std::optional<DecodedString> decoded = std::nullopt)
        : Reader(std::string_view(input.data, input.size)) {
        writable_ = input.data;
        decoded_ = decoded;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // True when the input holds nothing but white space, so no value begins.
    // Readers of a stream treat that differently from a value cut short.
    bool blank();

    // Kind of the next value; a missing or malformed start of value records
    // the syntax error and gives Kind::none.
    Kind peek();

    // Reads past the next value, whatever it is, checking its syntax.
    void skip();

    // Calls onMember(key) for every member of the next value, which must be an
    // object (peek() said so); onMember reads or skips the member's value. The
    // key is unescaped and stays valid until the next read.
    template <class OnMember>
    void members(OnMember&& onMember) {
        if (!open('{')) return;
        std::string_view key;
        for (bool first = true; nextMember(first, &key); first = false) onMember(key);
    }

    // Calls onElement() for every element of the next value, which must be an
    // array; onElement reads or skips the element.
    template <class OnElement>
    void elements(OnElement&& onElement) {
        if (!open('[')) return;
        for (bool first = true; nextElement(first); first = false) onElement();
    }

    // Field readers: each reads the next value into a field of a record that
    // sits at `where`. A value of a kind the field does not take is a fill
    // error that names the kind found, the place and the field's type.

    // A record: an object is passed to onMember member by member; null leaves
    // the record as it is.
    template <class OnMember>
    void object(Place where, std::string_view type, OnMember&& onMember) {
        if (expect(Kind::object, where, type)) members(onMember);
    }

    // A list: each element of an array is passed to onElement; null leaves the
    // list to the caller, who empties it either way.
    template <class OnElement>
    void list(Place where, std::string_view type, OnElement&& onElement) {
        if (expect(Kind::array, where, type)) elements(onElement);
    }

    // Text: a string, unescaped, with U+FFFD for a lone escaped surrogate and
    // for every byte that does not begin a well-formed UTF-8 sequence. null
    // leaves the field unchanged.
    void text(std::string& field, Place where);

    // A signed 64-bit integer: a number written without fraction or exponent,
    // within range. null leaves the field unchanged.
    void int64(std::int64_t& field, Place where);

    // A list of texts: an array replaces the list (a null element gives an
    // empty text); null empties it.
    void texts(std::vector<std::string>& field, Place where);

    // A map of texts: an object's members are merged in, a later entry
    // replacing an earlier one of the same name; a null value gives an empty
    // text; null empties the map.
    void textMap(std::map<std::string, std::string>& field, Place where);

    // Bytes: a string holding standard padded base64 (line breaks skipped,
    // faults "illegal base64 data at input byte N" counted in the unescaped
    // string), or an array of integers 0 to 255; null empties the field.
    void bytes(std::string& field, Place where);

    // Bytes, read as bytes() reads them, but written over the front of the
    // input instead of into a string of their own, so that a large body costs
    // no second buffer: the input read so far, up to this value's text, is
    // given up (no view into it may be used again), and the bytes, which are
    // never longer than their text, are returned where they lie, at the very
    // front. Only for a reader over WritableInput. The DecodedString the
    // reader was given, when this value is it, is moved to the front as it is.
    std::string_view bytesOverInput(Place where);

    // True when the next value is of kind `want`. Otherwise reads past it: a
    // null quietly, any other kind as a type error for the field at `where`.
    bool expect(Kind want, Place where, std::string_view type);

    // Records a type error for the next value, which the field at `where`, of
    // type `type`, does not take, and reads past it.
    void refuse(Place where, std::string_view type);

    // The syntax error if one was met, else the first fill error, else success.
    Status finish() const;

private:
    struct StringSpan {
        const char* begin = nullptr;  // first byte after the opening quote
        const char* end = nullptr;    // the closing quote
        bool escaped = false;         // holds a backslash escape
        bool highBytes = false;       // may hold bytes >= 0x80
    };

    bool ok() const { return !syntax_; }
    void failEof();
    void failAt(char c, std::string_view context);
    void noteFill(std::string text);
    void typeError(std::string_view found, Place where, std::string_view type);

    bool skipSpace();  // false at the end of input
    bool open(char bracket);
    bool nextMember(bool first, std::string_view* key);
    bool nextElement(bool first);
    bool scanString(StringSpan& s);
    // The text of a string whose syntax scanString has checked: escapes decoded,
    // an escaped surrogate pair joined, a lone escaped surrogate and every byte
    // that does not begin a well-formed sequence turned into U+FFFD.
    static void unescape(const StringSpan& s, std::string& out);
    // True when the string's bytes are its text: no escapes, well-formed UTF-8.
    static bool plain(const StringSpan& s);
    std::string_view scanNumber();
    void scanLiteral(std::string_view word);
    void integer(std::int64_t& field, std::int64_t min, std::int64_t max, Place where, std::string_view type);
    void base64String(std::string& field);

    const char* p_;
    const char* end_;
    char* writable_ = nullptr;  // the input's first byte, when it may be written over
    std::optional<DecodedString> decoded_;
    std::size_t depth_ = 0;
    std::optional<Error> syntax_;
    std::optional<Error> fill_;
    std::string key_;  // a key that needed unescaping
};

}  // namespace qv::json
