#pragma once
// Each benchmark registers itself under a name; `qm-bench NAME [ARGS...]` runs it.
// A benchmark prints what it measured and ends with `key=ratio` lines.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qm::bench {

using BenchFn = std::function<int(const std::vector<std::string>& args)>;

struct Registrar {
    Registrar(const char* name, const char* help, BenchFn fn);
};

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace qm::bench

#define QM_BENCH_CAT2(a, b) a##b
#define QM_BENCH_CAT(a, b) QM_BENCH_CAT2(a, b)
#define QM_BENCH(name, help, fn) \
    static ::qm::bench::Registrar QM_BENCH_CAT(qm_bench_reg_, __LINE__)(name, help, fn)
