// formatReal and parseReal against the standard library's conversions, over
// the same inputs in the same run.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/convert.h"

namespace {

constexpr int inputCount = 1024;

// Values as the tags hold them: anywhere from -100 to 100, with every
// mantissa bit in use, as the model leaves them. Seeded, so every run times
// the same inputs.
const std::vector<double>& tagValues()
{
    static const std::vector<double> values = [] {
        std::mt19937_64 generator(20240611);
        std::uniform_real_distribution<double> spread(-100.0, 100.0);
        std::vector<double> v(inputCount);
        for (double& x : v)
            x = spread(generator);
        return v;
    }();
    return values;
}

// Texts as an operator types them into a field: "60", "75.5", "-12.25",
// ".09", "100": an optional minus, a whole part up to 100 (sometimes left
// out before the point), and none to four fraction digits.
struct TypedTexts {
    std::vector<std::string> texts;
};

const TypedTexts& typedTexts()
{
    static const TypedTexts typed = [] {
        std::mt19937 generator(7);
        std::uniform_int_distribution<int> whole(0, 100);
        std::uniform_int_distribution<int> fractionDigits(0, 4);
        std::uniform_int_distribution<int> digit(0, 9);
        std::uniform_int_distribution<int> oneIn4(0, 3);
        TypedTexts t;
        t.texts.reserve(inputCount);
        for (int i = 0; i < inputCount; ++i) {
            std::string s;
            if (oneIn4(generator) == 0)
                s += '-';
            const int w = whole(generator);
            const int digits = fractionDigits(generator);
            if (w != 0 || digits == 0 || oneIn4(generator) != 0)
                s += std::to_string(w);
            if (digits > 0) {
                s += '.';
                for (int d = 0; d < digits; ++d)
                    s += char('0' + digit(generator));
            }
            t.texts.push_back(s);
        }
        return t;
    }();
    return typed;
}

void formatRealCount5(benchmark::State& state)
{
    const std::vector<double>& values = tagValues();
    char text[formatBytes];
    for (auto _ : state) {
        for (double v : values) {
            formatReal(v, text, 5);
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * inputCount);
}
BENCHMARK(formatRealCount5);

void toCharsFixed4(benchmark::State& state)
{
    const std::vector<double>& values = tagValues();
    char text[formatBytes];
    for (auto _ : state) {
        for (double v : values) {
            const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 4);
            *r.ptr = '\0';
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * inputCount);
}
BENCHMARK(toCharsFixed4);

void snprintfFixed4(benchmark::State& state)
{
    const std::vector<double>& values = tagValues();
    char text[formatBytes];
    for (auto _ : state) {
        for (double v : values) {
            std::snprintf(text, sizeof text, "%.4f", v);
            benchmark::DoNotOptimize(text);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * inputCount);
}
BENCHMARK(snprintfFixed4);

void parseRealTyped(benchmark::State& state)
{
    const std::vector<std::string>& texts = typedTexts().texts;
    for (auto _ : state) {
        for (const std::string& t : texts) {
            double value;
            parseReal(&value, t.c_str());
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * inputCount);
}
BENCHMARK(parseRealTyped);

// from_chars is handed the length, as a field's WM_GETTEXT reports it;
// parseReal measures the text itself.
void fromCharsTyped(benchmark::State& state)
{
    const std::vector<std::string>& texts = typedTexts().texts;
    for (auto _ : state) {
        for (const std::string& t : texts) {
            double value;
            std::from_chars(t.data(), t.data() + t.size(), value);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * inputCount);
}
BENCHMARK(fromCharsTyped);

void strtodTyped(benchmark::State& state)
{
    const std::vector<std::string>& texts = typedTexts().texts;
    for (auto _ : state) {
        for (const std::string& t : texts) {
            char* end;
            double value = std::strtod(t.c_str(), &end);
            benchmark::DoNotOptimize(value);
        }
    }
    state.SetItemsProcessed(state.iterations() * inputCount);
}
BENCHMARK(strtodTyped);

}  // namespace
