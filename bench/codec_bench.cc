// The name codec per call, beside the least that any codec returning a new
// string pays: for an id that needs no escaping a g_strdup of it, for one
// that does the same allocation and one pass over its bytes. Every result
// is freed in both. The pass is strlen and memcpy, as in g_strdup.
#include <glib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_cases.h"
#include "keyfile_codec.h"
#include "paired_timing.h"

namespace bench {
namespace {

// Enough distinct ids that the calls do not all read one warm string.
constexpr unsigned kBatch = 4096;
constexpr int kRepetitions = 5;

enum class Direction { encode, decode };
// "short" as ca17, "hex40" as a fingerprint, "escaped" an id of about 40
// bytes with spaces and a slash in it.
enum class Form { short_ids, hex40, escaped };

std::string plain_id(Form form, unsigned i) {
  const std::string name = "ca" + std::to_string(i);
  if (form == Form::short_ids) return name;
  char *sum = g_compute_checksum_for_string(G_CHECKSUM_SHA1, name.c_str(), -1);
  std::string id(sum);
  g_free(sum);
  if (form == Form::escaped) id = "Example CA " + std::to_string(i % 100) + "/" + id.substr(0, 24);
  return id;
}

// The codec's arguments, and the length of each result.
struct Inputs {
  std::vector<std::string> texts;
  std::vector<size_t> result_lengths;
};

Inputs make_inputs(Direction direction, Form form) {
  Inputs inputs;
  for (unsigned i = 0; i < kBatch; ++i) {
    const std::string id = plain_id(form, i);
    char *encoded = keyfile_encode(id.c_str());
    if (direction == Direction::encode) {
      inputs.texts.push_back(id);
      inputs.result_lengths.push_back(std::strlen(encoded));
    } else {
      inputs.texts.push_back(encoded);
      inputs.result_lengths.push_back(id.size());
    }
    g_free(encoded);
  }
  return inputs;
}

void codec_call(benchmark::State &state, Direction direction, Form form) {
  const Inputs inputs = make_inputs(direction, form);
  char *(*const codec)(const char *) =
      direction == Direction::encode ? keyfile_encode : keyfile_decode;
  const bool plain = form != Form::escaped;
  double floor_seconds = 0;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    for (const std::string &text : inputs.texts) {
      char *result = codec(text.c_str());
      benchmark::DoNotOptimize(result);
      g_free(result);
    }
    state.SetIterationTime((thread_cpu_seconds() - start) / kBatch);

    start = thread_cpu_seconds();
    for (unsigned i = 0; i < kBatch; ++i) {
      const char *text = inputs.texts[i].c_str();
      char *result;
      if (plain) {
        result = g_strdup(text);
      } else {
        const size_t length = inputs.result_lengths[i];
        result = static_cast<char *>(g_malloc(length + 1));
        const size_t copied = std::min(length, std::strlen(text));
        std::memcpy(result, text, copied);
        result[copied] = '\0';
      }
      benchmark::DoNotOptimize(result);
      g_free(result);
    }
    floor_seconds += thread_cpu_seconds() - start;
  }
  // The benchmark's time and this are per call.
  state.counters["floor_ns"] =
      benchmark::Counter(floor_seconds * 1e9 / kBatch, benchmark::Counter::kAvgIterations);
}

}  // namespace

void register_codec() {
  static const struct {
    const char *name;
    Direction direction;
    Form form;
  } cases[] = {
      {"keyfile_encode/ids:short", Direction::encode, Form::short_ids},
      {"keyfile_encode/ids:hex40", Direction::encode, Form::hex40},
      {"keyfile_encode/ids:escaped", Direction::encode, Form::escaped},
      {"keyfile_decode/ids:short", Direction::decode, Form::short_ids},
      {"keyfile_decode/ids:hex40", Direction::decode, Form::hex40},
      {"keyfile_decode/ids:escaped", Direction::decode, Form::escaped},
  };
  for (const auto &c : cases) {
    benchmark::RegisterBenchmark(c.name, codec_call, c.direction, c.form)
        ->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly(true)
        // The time reported is per call, a batch's worth of calls per
        // iteration: a fixed count keeps the run short.
        ->Iterations(200)
        ->UseManualTime()
        ->Unit(benchmark::kNanosecond);
  }
}

}  // namespace bench
