// Adding lines to the window's log view: the cost of one line must not grow
// with the length of the log, so 100 000 lines cost about ten times 10 000.
//
// Lines go the whole way the engine's lines go: into the output channel, then
// through the window's Proceed, one event-loop pass per tick so the view keeps
// up as it would on screen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "app/bootkiv_window.h"
#include "engine/text_channel.h"

namespace {

void BM_AppendLogLines(benchmark::State& state) {
  const int64_t lines = state.range(0);
  const std::string line = "Firmwares list successfully readed!";
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<BootKIVWindow>();
    window->show();
    QCoreApplication::processEvents();
    ferro::TByteRing* channel = window->engine().outputChannel();
    state.ResumeTiming();

    for (int64_t done = 0; done < lines;) {
      // One tick carries as many lines as the output channel holds.
      while (done < lines && PostText(channel, line)) ++done;
      window->Proceed();
      QCoreApplication::processEvents();
    }

    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
  state.counters["per_line"] = benchmark::Counter(
      static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendLogLines)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The window reads the per-user store at construction; keep it away from the real one.
  QCoreApplication::setOrganizationName(QStringLiteral("Kvarelo"));
  QCoreApplication::setApplicationName(QStringLiteral("BootKiv"));
  QTemporaryDir settingsDir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
