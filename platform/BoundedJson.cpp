/*
 * Measures bracket nesting in one pass with a counter instead of recursion, so even hostile depth
 * costs no stack.
 */
#include "platform/BoundedJson.h"

namespace bounded_json {

bool nestsDeeperThan(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character never ends the string
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                // With a limit of 2, "[[]]" passes and "[[[" stops at its third bracket.
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                // Stray closing brackets must not wrap the unsigned counter below zero.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace bounded_json
