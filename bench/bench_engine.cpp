// Engine names and the factory the driver picks an engine from.
#include "bench/bench_engine.h"

namespace quarne::bench {

const char* EngineName(TEngineKind kind) {
    return kind == TEngineKind::Quarne ? "QUARNE" : "SQLite";
}

std::unique_ptr<TBenchEngine> MakeEngine(TEngineKind kind) {
    return kind == TEngineKind::Quarne ? MakeQuarneEngine() : MakeSqliteEngine();
}

}  // namespace quarne::bench
