/*
 * Runs the benchmark named by the first argument, passing it the remaining arguments; names come
 * from a table that Registrar fills during static initialization, and an unknown or missing name
 * prints usage with every entry.
 */
#include <sodium.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench.hpp"

namespace qm::bench {
namespace {
struct Entry {
    std::string help;
    BenchFn fn;
};
// A function-local static, so registrars in other files can use it before main whatever their
// initialization order.
std::map<std::string, Entry>& registry() {
    static std::map<std::string, Entry> r;
    return r;
}
}  // namespace

// A name registered twice keeps the later entry.
Registrar::Registrar(const char* name, const char* help, BenchFn fn) {
    registry()[name] = Entry{help, std::move(fn)};
}

}  // namespace qm::bench

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 2;
    auto& reg = qm::bench::registry();
    if (argc < 2 || reg.find(argv[1]) == reg.end()) {
        std::fprintf(stderr, "usage: qm-bench NAME [ARGS...]\n");
        for (auto& [name, e] : reg) std::fprintf(stderr, "  %-10s %s\n", name.c_str(), e.help.c_str());
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    return reg[argv[1]].fn(args);
}
