#pragma once

#include <vector>

#include "ml/whisper/state.h"
#include "ml/whisper/vocabulary.h"

namespace ml::whisper {

// Gives every token of the segment a time span inside [segment.t0, min(segment.t1, end)]:
// timestamp tokens sit at their time (`seek` is the window start), text tokens share the
// time between them in proportion to their byte length, special tokens take no time.
// Times never decrease.
void assign_token_times(Segment& segment, const Vocabulary& vocabulary, int64_t seek, int64_t end);

// Splits a segment whose text exceeds max_len bytes at token boundaries; each part keeps
// the times of its first and last token. Requires: token times assigned.
std::vector<Segment> wrap_segment(const Segment& segment, const Vocabulary& vocabulary,
                                  int max_len);

}  // namespace ml::whisper
