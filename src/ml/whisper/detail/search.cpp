#include "ml/whisper/detail/search.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace ml::whisper::detail {
namespace {

constexpr int kEndOfAudioMargin = 10;  // frames (100 ms)

// What one step knows about the next token, from the filtered logits.
struct StepProbs {
    std::vector<float> logits;    // filtered
    std::vector<float> logprobs;  // log-softmax of the filtered logits
};

// Fills `s` (its buffers reused from step to step).
void step_probs(const WindowInput& in, std::span<const float> raw, std::span<const Token> sampled,
                StepProbs& s) {
    s.logits.assign(raw.begin(), raw.end());
    in.filter.apply(sampled, s.logits);
    s.logprobs.resize(s.logits.size());
    log_softmax(s.logits, s.logprobs);
}

// The `k` likeliest tokens, likeliest first and the lower id first among equals, in `out`
// (reused): one pass over the vocabulary keeping a short sorted list.
void top_tokens(const std::vector<float>& lp, size_t k, std::vector<Token>& out) {
    out.clear();
    for (size_t i = 0; i < lp.size(); ++i) {
        if (out.size() == k && !(lp[i] > lp[static_cast<size_t>(out.back())])) continue;
        if (out.size() == k) out.pop_back();
        size_t at = out.size();
        while (at > 0 && lp[i] > lp[static_cast<size_t>(out[at - 1])]) --at;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), static_cast<Token>(i));
    }
}

// The likeliest timestamp of a step, its probability and that of all timestamps together: the
// same for every token a step offers, so a beam's candidates share one pass.
struct TimestampSummary {
    Token tid = 0;
    float pt = 0.0f;
    float ptsum = 0.0f;
};

TimestampSummary timestamp_summary(const StepProbs& s, Token beg) {
    TimestampSummary out;
    out.tid = beg;
    float best = -INFINITY;
    double sum = 0.0;
    for (size_t i = static_cast<size_t>(beg); i < s.logprobs.size(); ++i) {
        const float lp = s.logprobs[i];
        if (lp == -INFINITY) continue;
        sum += std::exp(static_cast<double>(lp));
        if (lp > best) {
            best = lp;
            out.tid = static_cast<Token>(i);
        }
    }
    out.pt = best == -INFINITY ? 0.0f : std::exp(best);
    out.ptsum = static_cast<float>(sum);
    return out;
}

TokenData token_data(const StepProbs& s, Token id, const TimestampSummary& ts) {
    TokenData t;
    t.id = id;
    t.plog = s.logprobs[id];
    t.p = std::exp(t.plog);
    t.tid = ts.tid;
    t.pt = ts.pt;
    t.ptsum = ts.ptsum;
    return t;
}

std::vector<Token> ids(const Sequence& s) {
    std::vector<Token> out;
    out.reserve(s.tokens.size());
    for (const auto& t : s.tokens) out.push_back(t.id);
    return out;
}

bool aborted(const FullParams& params) {
    return params.abort && params.abort->load(std::memory_order_relaxed);
}

// Appends `token` and marks completion the way the window loop ends a sequence.
void extend(Sequence& s, const TokenData& token, int step, const WindowInput& in,
            const Vocabulary& v) {
    s.tokens.push_back(token);
    s.sum_logprobs += token.plog;
    const Token beg = v.timestamp_begin();
    const bool has_ts = !in.params.no_timestamps;
    if (token.id > beg) {
        s.seek_delta = 2 * (token.id - beg);
        s.result_len = step + 1;
    }
    const bool end_of_audio = has_ts && in.seek + s.seek_delta + kEndOfAudioMargin >= in.seek_end;
    if (token.id == v.eot() || (in.params.max_tokens > 0 && step >= in.params.max_tokens) ||
        (has_ts && token.id > beg && end_of_audio)) {
        if (s.result_len == 0 && has_ts) {
            if (end_of_audio || token.id != v.eot())
                s.result_len = step + 1;
            else
                s.failed = true;
        }
        if (in.params.single_segment || in.params.no_timestamps) {
            s.result_len = step + 1;
            s.seek_delta = 100 * kChunkSeconds;
        }
        s.completed = true;
    }
}

// A sequence cut off by the token or context limit keeps what it decoded: with no timestamp
// to seek to, all of its tokens make the result and the window is passed whole. It stays
// failed, so that fallback may still try another temperature.
void stop_at_limit(Sequence& s) {
    s.failed = !s.completed;
    if (s.completed || s.result_len > 0) return;
    s.result_len = static_cast<int>(s.tokens.size());
    s.seek_delta = 100 * kChunkSeconds;
}

Token sample(const StepProbs& s, float temperature, std::mt19937& rng) {
    std::vector<double> weights(s.logits.size());
    const float max = *std::max_element(s.logits.begin(), s.logits.end());
    for (size_t i = 0; i < weights.size(); ++i)
        weights[i] = s.logits[i] == -INFINITY ? 0.0 : std::exp((s.logits[i] - max) / temperature);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    return pick(rng);
}

// A copy of one slot's cache into another.
struct SlotCopy {
    int from, to;
};

// Copies the first n_pos cached positions of every layer for each of `copies`, all layers'
// keys and values of all copies spread over the threads in one loop: a beam's copy grows with
// every step. Requires: no slot is both a source and a target.
void copy_kv(StateData& state, std::span<const SlotCopy> copies, int n_pos) {
    if (copies.empty()) return;
    const Hparams& h = state.context.hparams();
    const size_t layer = static_cast<size_t>(h.n_text_ctx) * h.n_text_state;
    const size_t count = static_cast<size_t>(n_pos) * h.n_text_state;
    const int64_t parts = 2 * int64_t{h.n_text_layer};
    parallel_for(
        *state.pool, static_cast<int64_t>(copies.size()) * parts,
        [&](int64_t begin, int64_t end, int) {
            for (int64_t item = begin; item < end; ++item) {
                const SlotCopy& copy = copies[static_cast<size_t>(item / parts)];
                const int64_t part = item % parts;
                const KvCache& source = state.kv[static_cast<size_t>(copy.from)];
                KvCache& target = state.kv[static_cast<size_t>(copy.to)];
                const auto at = static_cast<std::ptrdiff_t>(static_cast<size_t>(part / 2) * layer);
                const auto& in = part % 2 == 0 ? source.k : source.v;
                auto& out = part % 2 == 0 ? target.k : target.v;
                std::copy_n(in.begin() + at, count, out.begin() + at);
            }
        },
        static_cast<int64_t>(count));
}

Token argmax(const std::vector<float>& logprobs) {
    return static_cast<Token>(std::max_element(logprobs.begin(), logprobs.end()) -
                              logprobs.begin());
}

// Greedy (one sequence) or best-of sampling: independent sequences decoded in a batch.
Result<std::vector<Sequence>> run_independent(StateData& state, const WindowInput& in, int n,
                                              std::span<const float> first_logits, int n_max) {
    const Vocabulary& v = state.context.vocabulary();
    const int n_vocab = v.size();
    const int prompt_len = static_cast<int>(in.prompt.size());
    std::vector<Sequence> seqs(static_cast<size_t>(n));
    std::vector<std::mt19937> rngs;
    for (int i = 0; i < n; ++i) rngs.emplace_back(in.seed + static_cast<uint32_t>(i));
    ensure_slots(state, n);
    std::vector<SlotCopy> copies;
    for (int i = 1; i < n; ++i) copies.push_back({0, i});
    copy_kv(state, copies, prompt_len);
    // The first step's row, then the decoder's rows, read before the next decode writes them.
    std::span<const float> logits = first_logits;
    std::vector<int> live;  // slots whose rows are in `logits`
    for (int i = 0; i < n; ++i) live.push_back(i);
    bool shared_first = true;

    StepProbs p;
    for (int step = 0; step < n_max && !live.empty(); ++step) {
        if (aborted(in.params)) return error("decode: aborted");
        std::vector<int> next;
        std::vector<Token> next_tokens;
        for (size_t r = 0; r < live.size(); ++r) {
            Sequence& s = seqs[static_cast<size_t>(live[r])];
            const auto sampled = ids(s);
            step_probs(in, logits.subspan(shared_first ? 0 : r * n_vocab, n_vocab), sampled, p);
            const Token token = in.temperature > 0.0f ? sample(p, in.temperature, rngs[live[r]])
                                                      : argmax(p.logprobs);
            extend(s, token_data(p, token, timestamp_summary(p, v.timestamp_begin())), step, in, v);
            if (s.completed || s.failed) continue;
            if (step == n_max - 1 || prompt_len + step + 1 >= state.context.hparams().n_text_ctx) {
                stop_at_limit(s);
                continue;
            }
            next.push_back(live[r]);
            next_tokens.push_back(token);
        }
        live = std::move(next);
        if (live.empty()) break;
        TRY(decode(state, live, next_tokens, 1, prompt_len + step, false));
        logits = state.logits;
        shared_first = false;
    }
    return seqs;
}

// Top-k beam search: each live beam offers its beam_size + 1 best tokens, the best
// beam_size unfinished candidates live on, finished ones are kept until
// round(beam_size · patience) of them exist.
Result<std::vector<Sequence>> run_beam(StateData& state, const WindowInput& in,
                                       std::span<const float> first_logits, int n_max) {
    const Vocabulary& v = state.context.vocabulary();
    const int n_vocab = v.size();
    const int beam_size = std::max(1, in.params.beam_size);
    const float patience = in.params.patience > 0.0f ? in.params.patience : 1.0f;
    const size_t max_finished =
        static_cast<size_t>(std::max(1.0f, std::round(beam_size * patience)));
    const int prompt_len = static_cast<int>(in.prompt.size());

    std::vector<Sequence> beams(1);
    std::vector<int> slots{0};
    std::vector<Sequence> finished;
    // The first step's row, then the decoder's rows, read before the next decode writes them.
    std::span<const float> logits = first_logits;
    ensure_slots(state, 2 * beam_size);

    struct Candidate {
        double score;
        size_t beam;
        Token token;
    };
    // Kept across steps so that a step allocates no vocabulary-sized buffers.
    std::vector<StepProbs> probs;
    std::vector<TimestampSummary> timestamps;
    std::vector<std::vector<Token>> sampled, orders;
    std::vector<Candidate> candidates;
    std::vector<SlotCopy> copies;
    for (int step = 0; step < n_max; ++step) {
        if (aborted(in.params)) return error("decode: aborted");
        candidates.clear();
        const size_t n_beams = beams.size();
        if (probs.size() < n_beams) {
            probs.resize(n_beams);
            timestamps.resize(n_beams);
            sampled.resize(n_beams);
            orders.resize(n_beams);
        }
        // Each beam's filter, softmax and best tokens depend on that beam alone, so the beams
        // take a thread each; every buffer is sized first, so the threads allocate nothing.
        for (size_t b = 0; b < n_beams; ++b) {
            sampled[b] = ids(beams[b]);
            probs[b].logits.resize(static_cast<size_t>(n_vocab));
            probs[b].logprobs.resize(static_cast<size_t>(n_vocab));
            orders[b].reserve(static_cast<size_t>(beam_size) + 2);
        }
        parallel_for(
            *state.pool, static_cast<int64_t>(n_beams),
            [&](int64_t begin, int64_t end, int) {
                for (auto b = static_cast<size_t>(begin); b < static_cast<size_t>(end); ++b) {
                    step_probs(in, logits.subspan(b * n_vocab, n_vocab), sampled[b], probs[b]);
                    top_tokens(probs[b].logprobs, static_cast<size_t>(beam_size) + 1, orders[b]);
                    timestamps[b] = timestamp_summary(probs[b], v.timestamp_begin());
                }
            },
            int64_t{n_vocab} * 8);
        for (size_t b = 0; b < n_beams; ++b) {
            const auto& lp = probs[b].logprobs;
            for (const Token t : orders[b])
                if (lp[static_cast<size_t>(t)] != -INFINITY)
                    candidates.push_back(
                        {beams[b].sum_logprobs + lp[static_cast<size_t>(t)], b, t});
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

        std::vector<Sequence> next;
        std::vector<size_t> sources;
        std::vector<Sequence> newly_finished;
        for (const Candidate& c : candidates) {
            Sequence s = beams[c.beam];
            extend(s, token_data(probs[c.beam], c.token, timestamps[c.beam]), step, in, v);
            if (s.completed) {
                newly_finished.push_back(std::move(s));
                continue;
            }
            next.push_back(std::move(s));
            sources.push_back(c.beam);
            if (static_cast<int>(next.size()) == beam_size) break;
        }
        for (auto& s : newly_finished) {
            if (finished.size() >= max_finished) break;
            finished.push_back(std::move(s));
        }
        const bool at_limit =
            step == n_max - 1 || prompt_len + step + 1 >= state.context.hparams().n_text_ctx;
        if (finished.size() >= max_finished || next.empty() || at_limit) {
            // Out of room: the live beams count as results, failed unless something finished.
            for (auto& s : next) {
                if (finished.size() >= static_cast<size_t>(beam_size)) break;
                if (at_limit)
                    stop_at_limit(s);
                else
                    s.failed = !s.completed;
                finished.push_back(std::move(s));
            }
            break;
        }

        // The first new beam from a source keeps the source's slot and cache; each further one
        // takes a free slot with a copy. A free slot is never a source (every source with a
        // continuation keeps its slot), so no copy reads a cache another copy has written.
        std::vector<int> new_slots(next.size(), -1);
        std::vector<bool> taken(static_cast<size_t>(2 * beam_size), false);
        for (size_t i = 0; i < next.size(); ++i) {
            const int slot = slots[sources[i]];
            if (taken[static_cast<size_t>(slot)]) continue;
            taken[static_cast<size_t>(slot)] = true;
            new_slots[i] = slot;
        }
        int free_slot = 0;
        copies.clear();
        for (size_t i = 0; i < next.size(); ++i) {
            if (new_slots[i] >= 0) continue;
            while (taken[static_cast<size_t>(free_slot)]) ++free_slot;
            taken[static_cast<size_t>(free_slot)] = true;
            copies.push_back({slots[sources[i]], free_slot});
            new_slots[i] = free_slot;
        }
        copy_kv(state, copies, prompt_len + step);
        std::vector<Token> tokens;
        for (const auto& s : next) tokens.push_back(s.tokens.back().id);
        beams = std::move(next);
        slots = std::move(new_slots);
        TRY(decode(state, slots, tokens, 1, prompt_len + step, false));
        logits = state.logits;
    }
    return finished;
}

}  // namespace

void score_sequence(Sequence& s, float length_penalty) {
    const int n = std::clamp<int>(s.result_len, 0, static_cast<int>(s.tokens.size()));
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += s.tokens[i].plog;
    s.sum_logprobs = sum;
    s.avg_logprobs = n > 0 ? sum / n : 0.0;
    double penalty = n;
    if (length_penalty > 0.0f) penalty = std::pow((5.0 + n) / 6.0, length_penalty);
    s.score = n > 0 ? sum / penalty : -INFINITY;
    // Entropy of the last 32 token ids: low values mean the output loops.
    std::map<Token, int> counts;
    int total = 0;
    for (int i = std::max(0, n - 32); i < n; ++i) {
        ++counts[s.tokens[i].id];
        ++total;
    }
    double entropy = 0.0;
    for (const auto& [token, count] : counts) {
        const double p = static_cast<double>(count) / total;
        entropy -= p * std::log(p);
    }
    s.entropy = entropy;
}

Result<WindowResult> decode_window(StateData& state, const WindowInput& in) {
    const Vocabulary& v = state.context.vocabulary();
    const int n_vocab = v.size();
    const int n_ctx = state.context.hparams().n_text_ctx;
    const int prompt_len = static_cast<int>(in.prompt.size());
    const int n_max = std::min(n_ctx / 2 - 4, n_ctx - prompt_len);

    const int slot = 0;
    TRY(decode(state, std::span<const int>(&slot, 1), in.prompt, prompt_len, 0, true));
    WindowResult result;
    {
        // No-speech probability: the no-speech token at the start-of-transcript position.
        std::vector<float> lp(static_cast<size_t>(n_vocab));
        log_softmax(std::span<const float>(state.logits.data(), n_vocab), lp);
        result.no_speech_prob = std::exp(lp[v.no_speech()]);
    }
    const std::vector<float> first(state.logits.end() - n_vocab, state.logits.end());

    std::vector<Sequence> candidates;
    if (in.temperature <= 0.0f && in.params.strategy == SamplingStrategy::BeamSearch) {
        candidates = TRY(run_beam(state, in, first, n_max));
    } else {
        // Above temperature 0 candidates are sampled: best_of of them for greedy decoding,
        // as many as the beam is wide for beam search.
        const int width = in.params.strategy == SamplingStrategy::Greedy ? in.params.best_of
                                                                         : in.params.beam_size;
        const int n = in.temperature > 0.0f ? std::max(1, width) : 1;
        candidates = TRY(run_independent(state, in, n, first, n_max));
    }

    int best = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
        Sequence& s = candidates[i];
        if (s.failed) continue;
        score_sequence(s, in.params.length_penalty);
        if (s.result_len > 32 && s.entropy < in.params.entropy_thold) {
            s.failed = true;
            continue;
        }
        if (best < 0 || s.score > candidates[static_cast<size_t>(best)].score)
            best = static_cast<int>(i);
    }
    if (best < 0) {
        // Every candidate failed: keep the first, marked, so fallback can react.
        best = 0;
        if (candidates.empty()) candidates.emplace_back();
        score_sequence(candidates[0], in.params.length_penalty);
        candidates[0].failed = true;
    }
    result.best = std::move(candidates[static_cast<size_t>(best)]);
    return result;
}

}  // namespace ml::whisper::detail
