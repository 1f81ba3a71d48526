// AVX-512 VNNI tile kernels of the k-quants; this file alone is compiled with -mavx512vnni (and
// the AVX-512 flags of dot_avx512.cpp) and is only reached after the runtime check in dot.cpp.
//
// Weight rows are unpacked into pairs of super-blocks in the order PairedQ8_K holds activations:
// one 4-byte dot product instruction per 64 values then sums each 32-value sub-block of both
// blocks in a lane of its own, so one float multiply-add per pair of blocks applies sixteen
// sub-block factors at once.
#include <immintrin.h>

#include <algorithm>

#include "ml/gguf/blocks.h"
#include "ml/gguf/dot.h"
#include "ml/gguf/k_values_avx512.h"
#include "ml/gguf/unpacked_k.h"
#include "ml/simd/file_vector.h"

namespace ml::gguf::detail {
namespace {

// Two super-blocks of a weight row (the second all zeros past an odd row's end), values as in
// PairedQ8_K, and per sub-block lane the factors of the types with one scale per 32 values.
struct alignas(64) PairedK32 {
    alignas(64) uint8_t q[2 * kQKK];
    alignas(64) float scales[16];  // d·scale
    alignas(64) float mins[16];    // dmin·min
};

// The same for the types with one scale per 16 values: [0] for values 0..15 of each sub-block,
// [1] for 16..31. Q3_K and Q6_K, whose mins are a fixed multiple of their scales, take that part
// through the activations' integer sums and leave `mins` unset.
struct alignas(64) PairedK16 {
    alignas(64) uint8_t q[2 * kQKK];
    alignas(64) float scales[2][16];
    alignas(64) float mins[2][16];
};

// Stores the eight vectors of a pair's 512 values in element order (e[j]: values 64j..64j+63) in
// the paired layout: dword L of vector k is dword 8(L%2)+k of e[L/2].
void store_paired_values(const __m512i e[8], uint8_t* q) {
    // a[i][h]: dwords (k, 8+k) of e[2i] and of e[2i+1] side by side, for k ≡ h mod 2
    const __m512i even =
        _mm512_set_epi32(30, 22, 14, 6, 28, 20, 12, 4, 26, 18, 10, 2, 24, 16, 8, 0);
    const __m512i odd = _mm512_add_epi32(even, _mm512_set1_epi32(1));
    __m512i a[4][2];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        a[i][0] = _mm512_permutex2var_epi32(e[2 * i], even, e[2 * i + 1]);
        a[i][1] = _mm512_permutex2var_epi32(e[2 * i], odd, e[2 * i + 1]);
    }
    // qword m of a[i][h] is (e[2i+m%2] dwords k, 8+k) for k = 2(m/2)+h: an 8 × 8 qword transpose
    const __m512i lo2 = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i hi2 = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    const __m512i lo4 = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
    const __m512i hi4 = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        // b[j][c]: values of e[4j..4j+3] for k ∈ {h + 4c', ...}
        const __m512i b00 = _mm512_permutex2var_epi64(a[0][h], lo2, a[1][h]);
        const __m512i b01 = _mm512_permutex2var_epi64(a[0][h], hi2, a[1][h]);
        const __m512i b10 = _mm512_permutex2var_epi64(a[2][h], lo2, a[3][h]);
        const __m512i b11 = _mm512_permutex2var_epi64(a[2][h], hi2, a[3][h]);
        _mm512_store_si512(q + 64 * h, _mm512_permutex2var_epi64(b00, lo4, b10));
        _mm512_store_si512(q + 64 * (h + 4), _mm512_permutex2var_epi64(b00, hi4, b10));
        _mm512_store_si512(q + 64 * (h + 2), _mm512_permutex2var_epi64(b01, lo4, b11));
        _mm512_store_si512(q + 64 * (h + 6), _mm512_permutex2var_epi64(b01, hi4, b11));
    }
}

// The values of x[0] and of x[1] (zeros where there is no second block) into the paired layout.
template <class Block, void (*values)(const Block&, __m512i[4])>
void store_pair(const Block* x, bool two, uint8_t* q) {
    __m512i e[8];
    values(x[0], e);
    if (two)
        values(x[1], e + 4);
    else
        std::fill(e + 4, e + 8, _mm512_setzero_si512());
    store_paired_values(e, q);
}

// The two blocks' d in lanes 0-7 and 8-15.
inline __m512 pair_factor(float first, float second) {
    return _mm512_mask_blend_ps(0xff00, _mm512_set1_ps(first), _mm512_set1_ps(second));
}

inline __m512 to_float16(__m128i bytes, bool is_signed) {
    return _mm512_cvtepi32_ps(is_signed ? _mm512_cvtepi8_epi32(bytes)
                                        : _mm512_cvtepu8_epi32(bytes));
}

// Q4_K and Q5_K: eight scales and mins a block, each for a sub-block.
template <class Block, bool kFifth>
void pair_q45_k(const void* row, size_t blocks, PairedK32* out) {
    const auto* x = static_cast<const Block*>(row);
    for (size_t p = 0; p < (blocks + 1) / 2; ++p) {
        const bool two = 2 * p + 1 < blocks;
        PairedK32& t = out[p];
        store_pair<Block, q45_k_values<Block, kFifth>>(x + 2 * p, two, t.q);
        // bytes 0-7 of the unpacked scales are the scales, 8-15 the mins
        const __m128i a = unpack_q4_k_scales_vector(x[2 * p].scales);
        const __m128i b =
            two ? unpack_q4_k_scales_vector(x[2 * p + 1].scales) : _mm_setzero_si128();
        const float d1 = two ? fp16_to_fp32(x[2 * p + 1].d) : 0.0f;
        const float dmin1 = two ? fp16_to_fp32(x[2 * p + 1].dmin) : 0.0f;
        _mm512_store_ps(t.scales, _mm512_mul_ps(to_float16(_mm_unpacklo_epi64(a, b), false),
                                                pair_factor(fp16_to_fp32(x[2 * p].d), d1)));
        _mm512_store_ps(t.mins, _mm512_mul_ps(to_float16(_mm_unpackhi_epi64(a, b), false),
                                              pair_factor(fp16_to_fp32(x[2 * p].dmin), dmin1)));
    }
}

// Q6_K: sixteen signed scales a block; value 2s of them covers sub-block s's first half.
void pair_q6_k(const void* row, size_t blocks, PairedK16* out) {
    const auto* x = static_cast<const BlockQ6_K*>(row);
    // a block's even-numbered scales in bytes 0-7, the odd ones in 8-15
    const __m128i split = _mm_set_epi8(15, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 0);
    for (size_t p = 0; p < (blocks + 1) / 2; ++p) {
        const bool two = 2 * p + 1 < blocks;
        PairedK16& t = out[p];
        store_pair<BlockQ6_K, q6_k_values>(x + 2 * p, two, t.q);
        const __m128i a = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[2 * p].scales)), split);
        const __m128i b =
            two ? _mm_shuffle_epi8(
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(x[2 * p + 1].scales)), split)
                : _mm_setzero_si128();
        const __m512 d =
            pair_factor(fp16_to_fp32(x[2 * p].d), two ? fp16_to_fp32(x[2 * p + 1].d) : 0.0f);
        _mm512_store_ps(t.scales[0], _mm512_mul_ps(to_float16(_mm_unpacklo_epi64(a, b), true), d));
        _mm512_store_ps(t.scales[1], _mm512_mul_ps(to_float16(_mm_unpackhi_epi64(a, b), true), d));
    }
}

// Q2_K and Q3_K, through their AVX2 unpacking.
template <TensorType T>
void pair_unpacked(const void* row, size_t blocks, PairedK16* out) {
    thread_local simd::FileVector<UnpackedK> unpacked;
    if (unpacked.size() < blocks) unpacked.resize(blocks);
    avx2_unpack_k(T)(row, blocks, unpacked.data());
    for (size_t p = 0; p < (blocks + 1) / 2; ++p) {
        const bool two = 2 * p + 1 < blocks;
        const UnpackedK* u = &unpacked[2 * p];
        __m512i e[8];
        for (int j = 0; j < 8; ++j)
            e[j] = j < 4 || two ? _mm512_load_si512(u[j / 4].q + 64 * (j % 4))
                                : _mm512_setzero_si512();
        PairedK16& t = out[p];
        store_paired_values(e, t.q);
        for (int lane = 0; lane < 16; ++lane) {
            const int b = lane / 8, s = lane % 8;
            const bool here = b == 0 || two;
            for (int h = 0; h < 2; ++h) {
                t.scales[h][lane] = here ? u[b].d * float(u[b].scales[s][8 * h]) : 0.0f;
                t.mins[h][lane] = here ? u[b].dmin * float(u[b].mins[2 * s + h]) : 0.0f;
            }
        }
    }
}

// A tile: four weight rows × four activation rows, the sums of pair (r, a) in the 16 lanes of
// vector 4a + r.
constexpr int kTile = 4;
constexpr int kPairs = kTile * kTile;

// Where a tile call's sums come from and go: the sums of the chunks before it (or zero for the
// first), and after it either back there or, for the last chunk, as the tile's products into
// out[a·out_stride + r] for the `rows` × `acts` real ones.
struct TileSums {
    float* carry;  // kPairs × 16 floats
    bool first, last;
    float* out;
    size_t out_stride, rows, acts;
};

// The lane sums of sixteen vectors, v[i]'s in lane 4(i%4) + i/4: halves, then quarters, then
// pairs folded together, each step adding two vectors' folds in one.
inline __m512 lane_sums(const __m512 v[16]) {
    __m512 h[8], q[4], p[2];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        // lanes 0-7: v[2i]'s two halves added, lanes 8-15 v[2i+1]'s
        const __m512 a = _mm512_shuffle_f32x4(v[2 * i], v[2 * i + 1], 0x44);
        const __m512 b = _mm512_shuffle_f32x4(v[2 * i], v[2 * i + 1], 0xEE);
        h[i] = _mm512_add_ps(a, b);
    }
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        // each 128-bit lane j ∈ {0, 1, 2, 3}: v[4i + j]'s quarter sums
        const __m512 a = _mm512_shuffle_f32x4(h[2 * i], h[2 * i + 1], 0x88);
        const __m512 b = _mm512_shuffle_f32x4(h[2 * i], h[2 * i + 1], 0xDD);
        q[i] = _mm512_add_ps(a, b);
    }
#pragma GCC unroll 2
    for (int i = 0; i < 2; ++i) {
        // within each 128-bit lane: pairs of lanes of two vectors
        const __m512 a = _mm512_shuffle_ps(q[2 * i], q[2 * i + 1], 0x88);
        const __m512 b = _mm512_shuffle_ps(q[2 * i], q[2 * i + 1], 0xDD);
        p[i] = _mm512_add_ps(a, b);
    }
    const __m512 a = _mm512_shuffle_ps(p[0], p[1], 0x88);
    const __m512 b = _mm512_shuffle_ps(p[0], p[1], 0xDD);
    return _mm512_add_ps(a, b);
}

// The tile's sums in `acc` (on the caller's stack, so the per-pair updates stay in L1) taken
// from and left where `sums` says.
inline void begin_tile(const TileSums& sums, float* acc) {
#pragma GCC unroll 16
    for (int i = 0; i < kPairs; ++i)
        _mm512_store_ps(acc + 16 * i,
                        sums.first ? _mm512_setzero_ps() : _mm512_load_ps(sums.carry + 16 * i));
}

inline void end_tile(const TileSums& sums, const float* acc) {
    if (!sums.last) {
#pragma GCC unroll 16
        for (int i = 0; i < kPairs; ++i)
            _mm512_store_ps(sums.carry + 16 * i, _mm512_load_ps(acc + 16 * i));
        return;
    }
    // lane_sums leaves v[i]'s sum in lane 4(i%4) + i/4: read the pairs transposed
    __m512 v[kPairs];
#pragma GCC unroll 16
    for (int i = 0; i < kPairs; ++i)
        v[i] = _mm512_load_ps(acc + 16 * (kTile * (i % kTile) + i / kTile));
    const __m512 t = lane_sums(v);
    if (sums.rows == kTile && sums.acts == kTile) {
        float* o = sums.out;
        const size_t s = sums.out_stride;
        _mm_storeu_ps(o, _mm512_castps512_ps128(t));
        _mm_storeu_ps(o + s, _mm512_extractf32x4_ps(t, 1));
        _mm_storeu_ps(o + 2 * s, _mm512_extractf32x4_ps(t, 2));
        _mm_storeu_ps(o + 3 * s, _mm512_extractf32x4_ps(t, 3));
        return;
    }
    alignas(64) float total[kPairs];
    _mm512_store_ps(total, t);
    for (size_t a = 0; a < sums.acts; ++a)
        for (size_t r = 0; r < sums.rows; ++r)
            sums.out[a * sums.out_stride + r] = total[kTile * a + r];
}

// Sums of a half (kHalf 0 or 1, steps 4·kHalf..+3) or all eight steps (kHalf -1) of a pair, for
// every pair of the tile, in s[4a + r].
template <int kHalf, class Tile>
inline void step_sums(const Tile* const w[kTile], const PairedQ8_K* const y[kTile], size_t p,
                      __m512i s[kPairs]) {
#pragma GCC unroll 16
    for (int i = 0; i < kPairs; ++i) s[i] = _mm512_setzero_si512();
    constexpr int kFirst = kHalf < 0 ? 0 : 4 * kHalf, kSteps = kHalf < 0 ? 8 : 4;
#pragma GCC unroll 8
    for (int k = kFirst; k < kFirst + kSteps; ++k) {
        __m512i wq[kTile], yq[kTile];
#pragma GCC unroll 4
        for (int r = 0; r < kTile; ++r) wq[r] = _mm512_load_si512(w[r][p].q + 64 * k);
#pragma GCC unroll 4
        for (int a = 0; a < kTile; ++a) yq[a] = _mm512_load_si512(y[a][p].qs + 64 * k);
#pragma GCC unroll 16
        for (int i = 0; i < kPairs; ++i)
            s[i] = _mm512_dpbusd_epi32(s[i], wq[i % kTile], yq[i / kTile]);
    }
}

// acc += cvt(s)·scale·d − min·sums, lane by lane (no mins: nullptr).
inline void add_pair(__m512i s, const float* scales, const float* mins, const PairedQ8_K& y,
                     const float* sums, float* acc) {
    const __m512 c = _mm512_fmadd_ps(_mm512_cvtepi32_ps(s),
                                     _mm512_mul_ps(_mm512_load_ps(scales), _mm512_load_ps(y.d)),
                                     _mm512_load_ps(acc));
    _mm512_store_ps(acc,
                    mins ? _mm512_fnmadd_ps(_mm512_load_ps(mins), _mm512_load_ps(sums), c) : c);
}

void tile_k32(const PairedK32* const w[kTile], const PairedQ8_K* const y[kTile], size_t pairs,
              const TileSums& sums) {
    alignas(64) float acc[kPairs * 16];
    begin_tile(sums, acc);
    for (size_t p = 0; p < pairs; ++p) {
        __m512i s[kPairs];
        step_sums<-1>(w, y, p, s);
#pragma GCC unroll 16
        for (int i = 0; i < kPairs; ++i) {
            const PairedK32& t = w[i % kTile][p];
            const PairedQ8_K& u = y[i / kTile][p];
            add_pair(s[i], t.scales, t.mins, u, u.sums, acc + 16 * i);
        }
    }
    end_tile(sums, acc);
}

// kShift ≥ 0: the mins are the scales times 2^kShift (Q3_K, Q6_K), taken out of the integer sums;
// otherwise float mins (Q2_K).
template <int kShift>
void tile_k16(const PairedK16* const w[kTile], const PairedQ8_K* const y[kTile], size_t pairs,
              const TileSums& sums) {
    alignas(64) float acc[kPairs * 16];
    begin_tile(sums, acc);
    for (size_t p = 0; p < pairs; ++p) {
        auto half = [&]<int kHalf>() {
            __m512i s[kPairs];
            step_sums<kHalf>(w, y, p, s);
            if constexpr (kShift >= 0) {
#pragma GCC unroll 4
                for (int a = 0; a < kTile; ++a) {
                    const __m512i offset =
                        _mm512_slli_epi32(_mm512_load_si512(y[a][p].int_sums[kHalf]), kShift);
#pragma GCC unroll 4
                    for (int r = 0; r < kTile; ++r)
                        s[a * kTile + r] = _mm512_sub_epi32(s[a * kTile + r], offset);
                }
            }
#pragma GCC unroll 16
            for (int i = 0; i < kPairs; ++i) {
                const PairedK16& t = w[i % kTile][p];
                const PairedQ8_K& u = y[i / kTile][p];
                add_pair(s[i], t.scales[kHalf], kShift >= 0 ? nullptr : t.mins[kHalf], u,
                         u.half_sums[kHalf], acc + 16 * i);
            }
        };
        half.template operator()<0>();
        half.template operator()<1>();
    }
    end_tile(sums, acc);
}

struct alignas(64) TileCarry {
    float v[kPairs * 16];
};

// Pairs of blocks a tile call takes: its four weight rows' share stays in L1 while the
// activation rows of the block pass by.
constexpr size_t kChunkPairs = 8;
// Unpacked weight rows and activation rows held at once, in bytes.
constexpr size_t kPanelBytes = size_t{1} << 20, kActivationBytes = size_t{1} << 20;
constexpr size_t kMaxRows = 64;

// Weight rows of a k-quant type unpacked a panel at a time, the panel taken against blocks of
// activation rows a chunk of pairs at a time, each chunk four rows by four.
template <class Tile, void (*pack)(const void*, size_t, Tile*),
          void (*tile)(const Tile* const[kTile], const PairedQ8_K* const[kTile], size_t,
                       const TileSums&)>
void vnni_tile(size_t n, const void* rows, size_t row_stride, size_t row_count, const void* act,
               size_t stride, size_t count, float* out, size_t out_stride) {
    const size_t blocks = n / kQKK, pairs = (blocks + 1) / 2;
    const TilePlan plan =
        tile_plan(pairs * sizeof(Tile), kPanelBytes, stride, kActivationBytes, kTile, kMaxRows);
    thread_local simd::FileVector<Tile> panel;
    thread_local simd::FileVector<TileCarry> carries;
    if (panel.size() < plan.panel_rows * pairs) panel.resize(plan.panel_rows * pairs);
    const size_t max_tiles = (plan.panel_rows / kTile) * (plan.act_rows / kTile);
    if (pairs > kChunkPairs && carries.size() < max_tiles) carries.resize(max_tiles);
    const auto* a_base = static_cast<const uint8_t*>(act);
    for (size_t r0 = 0; r0 < row_count; r0 += plan.panel_rows) {
        const size_t panel_rows = std::min(plan.panel_rows, row_count - r0);
        for (size_t r = 0; r < panel_rows; ++r)
            pack(static_cast<const uint8_t*>(rows) + (r0 + r) * row_stride, blocks,
                 &panel[r * pairs]);
        const size_t groups = (panel_rows + kTile - 1) / kTile;
        for (size_t a0 = 0; a0 < count; a0 += plan.act_rows) {
            const size_t acts = std::min(plan.act_rows, count - a0);
            const size_t act_groups = (acts + kTile - 1) / kTile;
            for (size_t p0 = 0; p0 < pairs; p0 += kChunkPairs) {
                const size_t chunk = std::min(kChunkPairs, pairs - p0);
                for (size_t g = 0; g < groups; ++g) {
                    const Tile* w[kTile];
                    const size_t rows_here = std::min<size_t>(kTile, panel_rows - kTile * g);
                    for (size_t i = 0; i < kTile; ++i)  // a short group repeats its first row
                        w[i] = &panel[(kTile * g + (i < rows_here ? i : 0)) * pairs + p0];
                    for (size_t h = 0; h < act_groups; ++h) {
                        const size_t acts_here = std::min<size_t>(kTile, acts - kTile * h);
                        const PairedQ8_K* y[kTile];
                        for (size_t i = 0; i < kTile; ++i)
                            y[i] =
                                reinterpret_cast<const PairedQ8_K*>(
                                    a_base + (a0 + kTile * h + (i < acts_here ? i : 0)) * stride) +
                                p0;
                        const TileSums sums{
                            pairs > kChunkPairs ? carries[g * act_groups + h].v : nullptr,
                            p0 == 0,
                            p0 + chunk == pairs,
                            out + (a0 + kTile * h) * out_stride + r0 + kTile * g,
                            out_stride,
                            rows_here,
                            acts_here};
                        tile(w, y, chunk, sums);
                    }
                }
            }
        }
    }
}

}  // namespace

DotTileKernel vnni_tile_kernel(TensorType type) {
    switch (type) {
        case TensorType::Q2_K:
            return vnni_tile<PairedK16, pair_unpacked<TensorType::Q2_K>, tile_k16<-1>>;
        case TensorType::Q3_K:
            return vnni_tile<PairedK16, pair_unpacked<TensorType::Q3_K>, tile_k16<2>>;
        case TensorType::Q4_K:
            return vnni_tile<PairedK32, pair_q45_k<BlockQ4_K, false>, tile_k32>;
        case TensorType::Q5_K:
            return vnni_tile<PairedK32, pair_q45_k<BlockQ5_K, true>, tile_k32>;
        case TensorType::Q6_K:
            return vnni_tile<PairedK16, pair_q6_k, tile_k16<5>>;
        default:
            return nullptr;
    }
}

}  // namespace ml::gguf::detail
