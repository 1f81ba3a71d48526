#include "ml/whisper/token_times.h"

#include <algorithm>

namespace ml::whisper {

void assign_token_times(Segment& segment, const Vocabulary& vocabulary, int64_t seek, int64_t end) {
    const Token beg = vocabulary.timestamp_begin();
    const Token eot = vocabulary.eot();
    auto& tokens = segment.tokens;
    const int64_t lo = segment.t0;
    const int64_t hi = std::max(lo, std::min(segment.t1, end));
    auto weight = [&](Token id) {
        return id < eot ? static_cast<double>(std::max<size_t>(1, vocabulary.text(id).size()))
                        : 0.0;
    };
    int64_t anchor = lo;
    size_t i = 0;
    while (i < tokens.size()) {
        if (tokens[i].id > beg || tokens[i].id == beg) {
            anchor = std::clamp<int64_t>(seek + 2 * (tokens[i].id - beg), anchor, hi);
            tokens[i].t0 = tokens[i].t1 = anchor;
            ++i;
            continue;
        }
        // A run of other tokens until the next timestamp (or the segment's end) shares the time.
        size_t j = i;
        while (j < tokens.size() && tokens[j].id < beg) ++j;
        const int64_t stop = j < tokens.size()
                                 ? std::clamp<int64_t>(seek + 2 * (tokens[j].id - beg), anchor, hi)
                                 : hi;
        double total = 0.0;
        for (size_t k = i; k < j; ++k) total += weight(tokens[k].id);
        const double span = static_cast<double>(stop - anchor);
        double at = static_cast<double>(anchor);
        for (size_t k = i; k < j; ++k) {
            tokens[k].t0 = static_cast<int64_t>(at + 0.5);
            if (total > 0.0) at += span * weight(tokens[k].id) / total;
            tokens[k].t1 = std::min<int64_t>(static_cast<int64_t>(at + 0.5), stop);
        }
        anchor = stop;
        i = j;
    }
}

std::vector<Segment> wrap_segment(const Segment& segment, const Vocabulary& vocabulary,
                                  int max_len) {
    std::vector<Segment> out;
    Segment current;
    current.t0 = segment.t0;
    current.no_speech_prob = segment.no_speech_prob;
    size_t length = 0;
    for (const TokenData& token : segment.tokens) {
        const std::string text =
            token.id < vocabulary.eot() ? vocabulary.text(token.id) : std::string();
        if (length > 0 && length + text.size() > static_cast<size_t>(max_len)) {
            current.t1 = current.tokens.empty() ? current.t0 : current.tokens.back().t1;
            out.push_back(std::move(current));
            current = Segment();
            current.t0 = token.t0;
            current.no_speech_prob = segment.no_speech_prob;
            length = 0;
        }
        current.tokens.push_back(token);
        current.text += text;
        length += text.size();
    }
    current.t1 = segment.t1;
    if (!current.tokens.empty() || out.empty()) out.push_back(std::move(current));
    return out;
}

}  // namespace ml::whisper
