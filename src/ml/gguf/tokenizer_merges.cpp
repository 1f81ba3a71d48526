// The two merge algorithms: SentencePiece's best-score bigram merging with byte fallback, and
// BPE's lowest-rank pair merging.
#include <queue>

#include "ml/gguf/tokenizer.h"

namespace ml::gguf {
namespace {

// A stretch of the word, linked to its neighbours; n == 0 once merged into the left one.
struct Symbol {
    // prev and next are indices of the neighbouring live symbols in the vector, -1 past either end
    // of the word; offset and n give the stretch's bytes in the text.
    int prev;
    int next;
    size_t offset;
    size_t n;
};

// Byte length of a UTF-8 sequence from the top four bits of its lead byte; continuation bytes (0x8
// to 0xB) give 1, so a stray one becomes a symbol of its own.
size_t utf8_length(unsigned char lead) {
    static const size_t lookup[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
    return lookup[lead >> 4];
}

std::vector<Symbol> split_characters(const std::string& text) {
    std::vector<Symbol> symbols;
    int index = 0;
    for (size_t offset = 0; offset < text.size();) {
        // Clamped to the bytes left, so a truncated sequence at the end stops at the text's end;
        // "é!" (C3 A9 21) gives symbols of 2 and 1 bytes, linked -1,1 and 0,-1.
        size_t n =
            std::min(utf8_length(static_cast<unsigned char>(text[offset])), text.size() - offset);
        symbols.push_back({index - 1, offset + n == text.size() ? -1 : index + 1, offset, n});
        offset += n;
        ++index;
    }
    return symbols;
}

// Only the right symbol's n is cleared and its own links are left as they were, so readers test n
// == 0. Symbol 0 is never a right side, so it stays the head.
void merge_into_left(std::vector<Symbol>& symbols, int left, int right) {
    symbols[left].n += symbols[right].n;
    symbols[right].n = 0;
    symbols[left].next = symbols[right].next;
    if (symbols[right].next >= 0) symbols[symbols[right].next].prev = left;
}

}  // namespace

void Tokenizer::tokenize_spm(std::string text, std::vector<TokenId>& out) const {
    struct Bigram {
        int left, right;
        float score;
        size_t size;
    };
    // Highest score first; on a tie the leftmost pair.
    auto worse = [](const Bigram& a, const Bigram& b) {
        // priority_queue keeps on top the element that is worse than none other, so true means a
        // ranks below b.
        return a.score < b.score || (a.score == b.score && a.left > b.left);
    };
    std::priority_queue<Bigram, std::vector<Bigram>, decltype(worse)> queue(worse);
    std::vector<Symbol> symbols = split_characters(text);
    // Maps a merged text to the last symbol pair queued with it; a later push of the same text
    // overwrites the earlier pair.
    std::unordered_map<std::string, std::pair<int, int>> reverse_merges;

    auto try_add = [&](int left, int right) {
        if (left < 0 || right < 0) return;
        std::string pair = text.substr(symbols[left].offset, symbols[left].n + symbols[right].n);
        auto it = m_ids.find(pair);
        if (it == m_ids.end()) return;
        // Only pairs whose joined text is a token are queued; the size recorded here lets a pop
        // see that a side has grown since.
        queue.push({left, right, m_tokens[it->second].score, pair.size()});
        reverse_merges[pair] = {left, right};
    };
    for (size_t i = 1; i < symbols.size(); ++i)
        try_add(static_cast<int>(i) - 1, static_cast<int>(i));
    while (!queue.empty()) {
        Bigram bigram = queue.top();
        queue.pop();
        Symbol& left = symbols[bigram.left];
        Symbol& right = symbols[bigram.right];
        // Stale entry: a side was absorbed, or a side merged again so the joined length no longer
        // matches the queued one.
        if (left.n == 0 || right.n == 0 || left.n + right.n != bigram.size) continue;
        merge_into_left(symbols, bigram.left, bigram.right);
        // The grown symbol forms new candidate pairs with both of its current neighbours.
        try_add(symbols[bigram.left].prev, bigram.left);
        try_add(bigram.left, symbols[bigram.left].next);
    }

    // A merged stretch that is no token splits back along its merges, then into bytes.
    auto resegment = [&](auto& self, const Symbol& symbol) -> void {
        std::string piece = text.substr(symbol.offset, symbol.n);
        if (auto it = m_ids.find(piece); it != m_ids.end()) {
            out.push_back(it->second);
            return;
        }
        auto merge = reverse_merges.find(piece);
        if (merge == reverse_merges.end()) {
            for (char c : piece) out.push_back(byte_token(static_cast<uint8_t>(c)));
            return;
        }
        self(self, symbols[merge->second.first]);
        self(self, symbols[merge->second.second]);
    };
    // Empty text has no symbol 0 to start the walk from.
    if (symbols.empty()) return;
    // Follows next from symbol 0 so the live symbols come out in text order.
    for (int i = 0; i != -1; i = symbols[i].next) resegment(resegment, symbols[i]);
}

int Tokenizer::merge_rank(std::string_view left, std::string_view right) const {
    std::string key;
    key.reserve(left.size() + right.size() + 1);
    // The key is the two pieces joined by one space, so "a" and "b" look up "a b"; -1 means the
    // pair has no rank.
    key.append(left).append(" ").append(right);
    auto it = m_merge_ranks.find(key);
    return it == m_merge_ranks.end() ? -1 : it->second;
}

void Tokenizer::merge_bpe_word(const std::string& word, std::vector<TokenId>& out) const {
    struct Bigram {
        int left, right;
        int rank;
        std::string text;
    };
    // Lowest rank first; on a tie the leftmost pair.
    auto worse = [](const Bigram& a, const Bigram& b) {
        return a.rank > b.rank || (a.rank == b.rank && a.left > b.left);
    };
    std::priority_queue<Bigram, std::vector<Bigram>, decltype(worse)> queue(worse);
    std::vector<Symbol> symbols = split_characters(word);
    auto text_of = [&](const Symbol& s) { return std::string_view(word).substr(s.offset, s.n); };
    auto try_add = [&](int left, int right) {
        if (left < 0 || right < 0) return;
        int rank = merge_rank(text_of(symbols[left]), text_of(symbols[right]));
        if (rank < 0) return;
        // The joined text is kept so a pop can compare it with the symbols' current texts, not
        // only their length.
        queue.push({left, right, rank,
                    std::string(text_of(symbols[left])) + std::string(text_of(symbols[right]))});
    };
    for (size_t i = 1; i < symbols.size(); ++i)
        try_add(static_cast<int>(i) - 1, static_cast<int>(i));
    while (!queue.empty()) {
        Bigram bigram = queue.top();
        queue.pop();
        const Symbol& left = symbols[bigram.left];
        const Symbol& right = symbols[bigram.right];
        if (left.n == 0 || right.n == 0) continue;
        if (std::string(text_of(left)) + std::string(text_of(right)) != bigram.text)
            continue;  // stale
        merge_into_left(symbols, bigram.left, bigram.right);
        try_add(symbols[bigram.left].prev, bigram.left);
        try_add(bigram.left, symbols[bigram.left].next);
    }
    // Live symbols in index order are also in text order, since each merge keeps the left index.
    for (const Symbol& symbol : symbols) {
        if (symbol.n == 0) continue;
        auto piece = text_of(symbol);
        if (auto it = m_ids.find(std::string(piece)); it != m_ids.end()) {
            out.push_back(it->second);
            continue;
        }
        // No token for the stretch: whatever single bytes of it are tokens.
        for (char c : piece)
            if (auto it = m_ids.find(std::string(1, c)); it != m_ids.end())
                out.push_back(it->second);
    }
}

}  // namespace ml::gguf
