// Looking keys up in a flat JSON text such as a channel message: the text is
// tokenized once (jsmn, non-strict, room for 64 tokens), then keys are found
// without regard to the case of A-Z. Token pairs are read by position from the
// front (token 1 is a key, token 2 its value, ...) and the first matching key
// wins; token types are not examined.
#pragma once

#include <cstddef>

class JsonKeyLookup {
public:
    // Tokenizes the text; a null text, one that does not tokenize or one of
    // more than 64 tokens has no keys. The text must outlive the lookup.
    explicit JsonKeyLookup(const char* text);

    // Whether the text has the key (with any value, also an empty one).
    bool has(const char* key) const;

    // New text of the key's value with every \" turned into "; null when the
    // key is missing, its value is empty, or memory runs out.
    char* valueOf(const char* key) const;

private:
    // Offsets of a key and its value in the text; an empty key is never matched.
    struct Pair {
        int keyStart;
        int keyEnd;
        int valueStart;
        int valueEnd;
    };
    static constexpr int kMaxTokens = 64;
    static constexpr int kMaxPairs = kMaxTokens / 2;

    const Pair* find(const char* key) const;

    const char* text_;
    Pair pairs_[kMaxPairs];
    int pairCount_ = 0;
};
