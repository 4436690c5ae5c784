// Loading and saving a large settings.ini: 20,000 and 80,000 keys in 200
// sections, as an edited or generated file may hold.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "frontend/fe_api.h"

namespace {

// Each key gets its own section header line, so headers repeat: key 0 and key 200 both follow a
// [section0] line, and 20,000 keys put 100 in each section.
std::string make_file(int keys) {
    char tmpl[] = "/tmp/fe_ini_bench_XXXXXX";
    // mkdtemp fills in the X's in place, so the template must be a writable array.
    std::string dir = mkdtemp(tmpl);
    std::string path = dir + "/settings.ini";
    std::string text;
    for (int i = 0; i < keys; i++)
        text += "[section" + std::to_string(i % 200) + "]\nkey" + std::to_string(i) + " = value " + std::to_string(i) +
                "\n";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return path;
}

void remove_file(const std::string &path) {
    std::remove(path.c_str());
    std::remove((path + ".saved").c_str());
    // rmdir removes only an empty directory, so both files go first; after a load run there is no
    // .saved file and that remove simply fails.
    rmdir(path.substr(0, path.rfind('/')).c_str());
}

void BM_IniLoad(benchmark::State &state) {
    std::string path = make_file(int(state.range(0)));
    for (auto _ : state) {
        fe_ini ini{};
        if (!ini.load(path.c_str())) state.SkipWithError("cannot read the file");
        benchmark::DoNotOptimize(ini.count);
        // Clearing sits inside the loop, so its cost counts in the load time.
        ini.clear();
    }
    remove_file(path);
}

void BM_IniSave(benchmark::State &state) {
    std::string path = make_file(int(state.range(0)));
    fe_ini ini{};
    ini.load(path.c_str());
    std::string out = path + ".saved";
    for (auto _ : state)
        if (!ini.save(out.c_str())) state.SkipWithError("cannot write the file");
    ini.clear();
    remove_file(path);
}

} // namespace

// The sizes differ fourfold, so a time ratio well above four shows worse than linear growth.
BENCHMARK(BM_IniLoad)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IniSave)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
