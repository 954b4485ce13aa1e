// Reading a large DataItems table into data-item records: rows per second and peak memory.
// The peak (ru_maxrss) stays the same from 10k to 100k rows because the reader streams.
#include "server/config/text_recordset.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/text.h"
#include "server/config/table_rows.h"

namespace {

namespace fs = std::filesystem;

fs::path TablePath(std::int64_t rows) {
  return fs::temp_directory_path() / ("t35_bench_dataitems_" + std::to_string(::getpid()) + "_" +
                                      std::to_string(rows) + ".txt");
}

// Writes the section row by row, so that making the file needs no memory either.
void WriteTable(const fs::path& path, std::int64_t rows) {
  std::ofstream out(path, std::ios::binary);
  out << "#DATAITEMS\r\nID,ParentID,Name,...\r\n";
  for (std::int64_t i = 1; i <= rows; ++i) {
    out << i << ',' << (i % 50 + 1) << ",\"Item" << i
        << "\",0,0,0,0,0,0,0,0,\"\",0,0,\"description of the item\",\"bar\",\"\",\"\",\"\",0,0,0,"
           "\"\",\"\",\"\",\"\",11,"
        << (i % 60000 + 1) << ",0,0,0,3,0,1,\"Item text\",0,0,0\r\n";
  }
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_ReadDataItems(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  const fs::path path = TablePath(rows);
  WriteTable(path, rows);
  const std::u16string configured = t35::Utf8ToUtf16(path.string());
  std::int64_t total = 0;
  for (auto _ : state) {
    t35::TextRecordset rs;
    if (rs.Open(u"DataItems", configured) != t35::S_OK) {
      state.SkipWithError("open failed");
      break;
    }
    t35::DataItemRow item;
    while (rs.MoveNext() == t35::S_OK) {
      t35::Variant row;
      rs.GetRow(1, 0, 0, &row);
      t35::ReadRow(row, &item);
      ++total;
    }
    benchmark::DoNotOptimize(item);
  }
  state.counters["file_KiB"] = static_cast<double>(fs::file_size(path) / 1024);
  fs::remove(path);
  state.SetItemsProcessed(total);
  state.counters["peak_rss_KiB"] = static_cast<double>(PeakRssKiB());
}

BENCHMARK(BM_ReadDataItems)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
