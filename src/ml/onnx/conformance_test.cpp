// Runs ONNX's own per-operator test cases (Debian's libonnx-testdata) for every operator we
// implement: each case whose graph uses only registered operators must match its expected
// outputs, unless it is listed in kSkipped with the reason. Cases the data lacks (grouped
// integer convolution, the quantised LSTM, ...) are written at test time by
// tests/fixtures/onnx/make_cases.py with NumPy references, in the same layout.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ml/onnx/graph.h"
#include "ml/onnx/model_loader.h"
#include "ml/onnx/operator_registry.h"
#include "ml/onnx/session.h"
#include "testing/python_fixture.h"
#include "testing/test_paths.h"

namespace ml::onnx {
namespace {

namespace fs = std::filesystem;

// Keys are case directory names and values are the message GTEST_SKIP prints.
// EveryOperatorHasCasesAndSkipsAreCurrent fails for any key missing from cases(), so an entry must
// name a case whose operators are all registered.
const std::map<std::string, std::string> kSkipped = {
    {"test_cast_FLOAT_to_STRING", "string tensors are not supported"},
    {"test_cast_STRING_to_FLOAT", "string tensors are not supported"},
    {"test_castlike_FLOAT_to_STRING_expanded", "string tensors are not supported"},
    {"test_castlike_STRING_to_FLOAT_expanded", "string tensors are not supported"},
    {"test_identity_opt", "optional values are not supported"},
    {"test_identity_sequence", "sequence values are not supported"},
    // ONNX 1.12 made this data by truncating; Cast rounds to nearest even, as ONNX now says.
    {"test_cast_FLOAT_to_BFLOAT16", "expected values are truncated, not rounded"},
    // The session refuses inputs that contradict the declared shape, as it should.
    {"test_castlike_BFLOAT16_to_FLOAT_expanded", "data input 'like' is [1], model declares [3,4]"},
    {"test_castlike_FLOAT_to_BFLOAT16_expanded", "data input 'like' is [1], model declares [3,4]"},
    {"test_castlike_BFLOAT16_to_FLOAT", "data input 'like' is [1], model declares [3,4]"},
    {"test_castlike_FLOAT_to_BFLOAT16", "data input 'like' is [1], model declares [3,4]"},
    {"test_castlike_FLOAT_to_STRING", "string tensors are not supported"},
    {"test_castlike_STRING_to_FLOAT", "string tensors are not supported"},
};

// Operators without a case in ONNX's data, with where they are checked instead.
const std::map<std::string, std::string> kCoveredElsewhere = {
    {"com.microsoft:DynamicQuantizeLSTM", "generated cases (make_cases.py)"},
};

// A set, non-empty MURNAVEL_ONNX_TESTDATA_DIR replaces the system path; an unset or empty variable
// falls back to it.
fs::path test_data_dir() {
    if (const char* dir = std::getenv("MURNAVEL_ONNX_TESTDATA_DIR"); dir && *dir) return dir;
    return "/usr/share/libonnx-testdata/data/node";
}

// Operators are spelled "op_type" in the default domain and "domain:op_type" otherwise, e.g.
// "com.microsoft:DynamicQuantizeLSTM"; this must match the registry's operator_names() for the
// includes and contains checks. Graph-valued attributes are walked recursively, so an operator
// used only inside a subgraph still counts.
void collect_operators(const Graph& graph, std::set<std::string>& ops) {
    for (const Node& node : graph.nodes) {
        ops.insert(node.domain.empty() ? node.op_type : node.domain + ":" + node.op_type);
        for (const Attribute& a : node.attributes)
            if (a.type == AttributeType::Graph && a.g) collect_operators(*a.g, ops);
    }
}

// The cases whose every operator is registered, by directory name.
std::vector<std::string> implemented_cases() {
    std::vector<std::string> cases;
    std::error_code ec;
    // Without the data directory the list is empty: the parameterised suite gets no instances and
    // the data test skips.
    if (!fs::is_directory(test_data_dir(), ec)) return cases;
    // std::includes needs both ranges sorted, so the registered names go into a std::set, as the
    // collected operators do.
    const auto names = default_registry().operator_names();
    const std::set<std::string> registered(names.begin(), names.end());
    // The error_code overload ends the iteration on a filesystem error instead of throwing.
    for (const auto& entry : fs::directory_iterator(test_data_dir(), ec)) {
        auto model = load_model_file(entry.path() / "model.onnx");
        // Entries without a loadable model.onnx, such as stray files, are left out without a
        // failure.
        if (!model) continue;
        std::set<std::string> ops;
        collect_operators(model->graph, ops);
        // One unregistered operator anywhere in the model, subgraphs included, excludes the whole
        // case.
        if (std::includes(registered.begin(), registered.end(), ops.begin(), ops.end()))
            cases.push_back(entry.path().filename().string());
    }
    // directory_iterator's order is unspecified, so sorting gives the instantiated tests a stable
    // order.
    std::sort(cases.begin(), cases.end());
    return cases;
}

// The function-local static scans the directory once per process; the instantiation and the data
// test share the same list.
const std::vector<std::string>& cases() {
    static const std::vector<std::string> all = implemented_cases();
    return all;
}

// Half and BFloat16 are bit-holding structs without arithmetic, so they go through the float
// conversions; every other element type is cast directly.
template <class T>
double as_double(T v) {
    if constexpr (std::is_same_v<T, Half>)
        return half_to_float(v);
    else if constexpr (std::is_same_v<T, BFloat16>)
        return bfloat16_to_float(v);
    else
        return static_cast<double>(v);
}

// Conformance cases pass {} and get these defaults; generated cases pass {1e-4, 1e-4}.
struct Tolerance {
    double absolute = 1e-7, relative = 1e-3;  // ONNX's backend tests
};

// NaN equals NaN; integers compare exactly unless a tolerance says otherwise.
template <class T>
testing::AssertionResult values_match(const Tensor& actual, const Tensor& expected,
                                      Tolerance tolerance) {
    // Only actual's length bounds the loop; tensors_match has already checked that the shapes
    // agree.
    auto a = actual.data<T>();
    auto e = expected.data<T>();
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = as_double(a[i]), y = as_double(e[i]);
        // NaN never compares equal under ==, so two NaNs are accepted first.
        if (std::isnan(x) && std::isnan(y)) continue;
        // Exact equality is tested before the difference, so equal infinities pass; inf - inf
        // would give NaN and fail the tolerance test.
        if (x == y) continue;
        // The allowance scales with the expected value: with the defaults, expected 2.0 accepts
        // results within 1e-7 + 2e-3 = 0.0020001.
        if (std::abs(x - y) <= tolerance.absolute + tolerance.relative * std::abs(y)) continue;
        // The first mismatch stops the scan and is reported by its flat index.
        return testing::AssertionFailure() << "element " << i << ": " << x << " != " << y;
    }
    return testing::AssertionSuccess();
}

// Type and shape are compared before any value so that values_match can read both tensors as the
// same T over the same length.
testing::AssertionResult tensors_match(const Tensor& actual, const Tensor& expected,
                                       Tolerance tolerance) {
    // Type mismatches are reported with to_string's ONNX spelling.
    if (actual.type() != expected.type())
        return testing::AssertionFailure()
               << "type " << to_string(actual.type()) << " != " << to_string(expected.type());
    if (actual.shape() != expected.shape())
        return testing::AssertionFailure()
               << "shape [" << fmt::format("{}", fmt::join(actual.shape(), ",")) << "] != ["
               << fmt::format("{}", fmt::join(expected.shape(), ",")) << "]";
    // The switch picks the C++ element type that matches the tag; String and Undefined reach the
    // default and fail.
    switch (actual.type()) {
        case DataType::Float:
            return values_match<float>(actual, expected, tolerance);
        case DataType::Double:
            return values_match<double>(actual, expected, tolerance);
        case DataType::Float16:
            return values_match<Half>(actual, expected, tolerance);
        case DataType::BFloat16:
            return values_match<BFloat16>(actual, expected, tolerance);
        case DataType::Int8:
            return values_match<int8_t>(actual, expected, tolerance);
        case DataType::UInt8:
            return values_match<uint8_t>(actual, expected, tolerance);
        case DataType::Int16:
            return values_match<int16_t>(actual, expected, tolerance);
        case DataType::UInt16:
            return values_match<uint16_t>(actual, expected, tolerance);
        case DataType::Int32:
            return values_match<int32_t>(actual, expected, tolerance);
        case DataType::UInt32:
            return values_match<uint32_t>(actual, expected, tolerance);
        case DataType::Int64:
            return values_match<int64_t>(actual, expected, tolerance);
        case DataType::UInt64:
            return values_match<uint64_t>(actual, expected, tolerance);
        case DataType::Bool:
            return values_match<bool>(actual, expected, tolerance);
        default:
            return testing::AssertionFailure() << "unexpected type";
    }
}

// ONNX 1.12's data files hold bfloat16 tensors as uint16 tensors of the same bits.
Result<Tensor> load_tensor_file(const fs::path& path, DataType declared) {
    // TRY hands a read or parse error back to the caller, which asserts on it.
    auto bytes = TRY(read_file_bytes(path));
    Tensor tensor = TRY(load_tensor(bytes));
    // Retyping happens only when the graph declares bfloat16 and the file holds uint16.
    if (declared == DataType::BFloat16 && tensor.type() == DataType::UInt16) {
        Tensor retyped(DataType::BFloat16, tensor.shape());
        // Both types are 2 bytes wide, so a byte copy into a tensor of the same shape keeps every
        // bit pattern and changes only the tag.
        std::copy_n(tensor.raw(), tensor.byte_size(), retyped.raw());
        return retyped;
    }
    return tensor;
}

// A linear search by name; a name not found gives Undefined, which never triggers the bfloat16
// retyping.
DataType declared_type(const std::vector<ValueInfo>& values, const std::string& name) {
    for (const auto& v : values)
        if (v.name == name) return v.type;
    return DataType::Undefined;
}

// Runs every data set of the case in `dir` against its expected outputs.
void run_case(const fs::path& dir, Tolerance tolerance) {
    // The session runs the model; the model is loaded a second time only to read the declared
    // types of its inputs and outputs.
    auto session = Session::create_from_file(dir / "model.onnx", {});
    ASSERT_TRUE(session) << session.error();
    auto model = load_model_file(dir / "model.onnx");
    ASSERT_TRUE(model) << model.error();
    // input_{i}.pb and output_{i}.pb are paired with the session's names by position in these
    // lists.
    const auto input_names = (*session)->input_names();
    const auto output_names = (*session)->output_names();
    std::error_code ec;
    int data_sets = 0;
    // Only subdirectories named test_data_set_* are data sets; other entries are ignored.
    for (const auto& set : fs::directory_iterator(dir, ec)) {
        if (!set.is_directory() || !set.path().filename().string().starts_with("test_data_set_"))
            continue;
        SCOPED_TRACE(set.path().filename().string());
        // Counted so that a case directory with no data set fails at the end instead of passing
        // empty.
        ++data_sets;
        std::vector<Tensor> inputs;
        for (std::size_t i = 0; i < input_names.size(); ++i) {
            auto tensor = load_tensor_file(set.path() / fmt::format("input_{}.pb", i),
                                           declared_type(model->graph.inputs, input_names[i]));
            // A fatal assertion here returns from run_case only; GeneratedCases's loop goes on
            // with its next case.
            ASSERT_TRUE(tensor) << tensor.error();
            inputs.push_back(std::move(*tensor));
        }
        std::vector<NamedTensor> named;
        for (std::size_t i = 0; i < inputs.size(); ++i)
            named.push_back({input_names[i], inputs[i]});
        // Outputs are read back by name from the session after run.
        auto ran = (*session)->run(named);
        ASSERT_TRUE(ran) << ran.error();
        for (std::size_t i = 0; i < output_names.size(); ++i) {
            auto expected = load_tensor_file(set.path() / fmt::format("output_{}.pb", i),
                                             declared_type(model->graph.outputs, output_names[i]));
            ASSERT_TRUE(expected) << expected.error();
            auto actual = (*session)->output(output_names[i]);
            ASSERT_TRUE(actual) << actual.error();
            // EXPECT rather than ASSERT, so every output of a data set is compared even after one
            // fails.
            EXPECT_TRUE(tensors_match(**actual, *expected, tolerance))
                << "output " << output_names[i];
        }
    }
    // Reached only when no data set stopped on a fatal assertion.
    EXPECT_GT(data_sets, 0) << "case without test data";
}

// The parameter is a case directory name taken from cases().
class Conformance : public testing::TestWithParam<std::string> {};

TEST_P(Conformance, MatchesExpectedOutputs) {
    const std::string& name = GetParam();
    // Listed cases are skipped before anything is loaded.
    if (auto skipped = kSkipped.find(name); skipped != kSkipped.end())
        GTEST_SKIP() << skipped->second;
    run_case(test_data_dir() / name, {});
}

// The generated cases quantise activations on the fly, so a float that lands on the other
// side of a rounding step moves a result by one quantum: 1e-4 absolute, integers exact.
TEST(GeneratedCases, MatchNumPyReferences) {
    // A fresh temporary directory receives the generated cases, one subdirectory per case.
    testing_support::TempDir dir;
    // The path is shell-quoted because it is passed to the script as a command argument.
    ASSERT_TRUE(testing_support::run_fixture_script("tests/fixtures/onnx/make_cases.py",
                                                    testing_support::shell_quote(dir.path())))
        << "make_cases.py failed (python3 with onnx and numpy is required)";
    std::set<std::string> covered;
    std::error_code ec;
    // Every entry in the directory is treated as a case directory.
    for (const auto& entry : fs::directory_iterator(dir.path(), ec)) {
        SCOPED_TRACE(entry.path().filename().string());
        // Looser tolerance for the reason given above; exact equality still passes integers.
        run_case(entry.path(), {1e-4, 1e-4});
        auto model = load_model_file(entry.path() / "model.onnx");
        ASSERT_TRUE(model);
        // Operators of the generated models are gathered to confirm the kCoveredElsewhere claims.
        collect_operators(model->graph, covered);
    }
    // Each operator listed as covered elsewhere must appear in at least one generated model.
    for (const auto& [op, where] : kCoveredElsewhere) EXPECT_TRUE(covered.contains(op)) << op;
}

// Test names are the case directory names themselves, so each one must be a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Node, Conformance, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });
// Without the data the suite has no parameters; this keeps gtest from reporting that as an error.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);

TEST(ConformanceData, EveryOperatorHasCasesAndSkipsAreCurrent) {
    // Skips when no case was found, whether the data is missing or no case's operators are all
    // registered.
    if (cases().empty()) GTEST_SKIP() << "libonnx-testdata not found at " << test_data_dir();
    std::set<std::string> covered;
    for (const auto& name : cases()) {
        // Skipped cases do not count toward coverage, since they never run.
        if (kSkipped.contains(name)) continue;
        auto model = load_model_file(test_data_dir() / name / "model.onnx");
        ASSERT_TRUE(model);
        collect_operators(model->graph, covered);
    }
    // Each registered operator must appear in a non-skipped case or be listed in
    // kCoveredElsewhere.
    for (const auto& op : default_registry().operator_names())
        EXPECT_TRUE(covered.contains(op) || kCoveredElsewhere.contains(op))
            << op << " has no conformance case";
    // A skip entry for a case that no longer runs would hide nothing and mislead.
    for (const auto& [name, reason] : kSkipped)
        EXPECT_TRUE(std::find(cases().begin(), cases().end(), name) != cases().end()) << name;
}

}  // namespace
}  // namespace ml::onnx
