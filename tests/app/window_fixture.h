// Shared pieces of the window tests: a private settings store per test function,
// the window's widgets by object name, and both ends of the engine's channels.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/bootkiv_window.h"
#include "engine/text_channel.h"
#include "ferro/byte_ring.h"

// Points the per-user settings store at a fresh folder for as long as it lives,
// so no test sees another's address and no real settings are touched.
class PrivateSettings {
 public:
  PrivateSettings() {
    QCoreApplication::setOrganizationName(QStringLiteral("Kvarelo"));
    QCoreApplication::setApplicationName(QStringLiteral("BootKiv"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
  }
  bool valid() const { return dir_.isValid(); }
  // The store's file as the toolkit names it.
  QString filePath() const { return dir_.path() + QStringLiteral("/Kvarelo/BootKiv.conf"); }
  // The file's bytes as a later start of the program would find them.
  QByteArray fileText() const {
    QFile file(filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Writes the store's file by hand, as an earlier run would have left it.
  bool writeFile(const QByteArray& text) const {
    QDir().mkpath(dir_.path() + QStringLiteral("/Kvarelo"));
    QFile file(filePath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
  }

 private:
  QTemporaryDir dir_;
};

template <class T>
T* Child(BootKIVWindow& window, const char* name) {
  T* child = window.findChild<T*>(QLatin1String(name));
  if (!child) qFatal("the window has no %s", name);
  return child;
}

// Every command waiting in the window's command channel, oldest first; the
// channel is left empty.
inline std::vector<std::string> TakeCommands(BootKIVWindow& window) {
  ferro::TByteRing* channel = window.engine().commandChannel();
  std::vector<std::string> commands;
  std::string current;
  while (ferro::NotEmpty(channel)) {
    char c = static_cast<char>(ferro::GetByte(channel));
    if (c == '\0') {
      commands.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) commands.push_back(current + "<unterminated>");
  return commands;
}

// Puts one line into the output channel as the engine writes it.
inline void Inject(BootKIVWindow& window, const std::string& line) {
  QVERIFY2(PostText(window.engine().outputChannel(), line), "the output channel is full");
}

// A shown window on private settings.
inline bool OpenWindow(std::unique_ptr<PrivateSettings>& settings, std::unique_ptr<BootKIVWindow>& window) {
  settings = std::make_unique<PrivateSettings>();
  if (!settings->valid()) return false;
  window = std::make_unique<BootKIVWindow>();
  window->show();
  return QTest::qWaitForWindowExposed(window.get());
}

// The same, its command channel then holding only what the test sends:
// start-up's "NETPORT 2" is taken by one engine step.
inline bool OpenQuietWindow(std::unique_ptr<PrivateSettings>& settings, std::unique_ptr<BootKIVWindow>& window) {
  if (!OpenWindow(settings, window)) return false;
  window->Proceed();
  return TakeCommands(*window).empty();
}

// The simulator (program, with options of its own) on the window's fixed port
// 3000. A test of another build may hold the port for a while, so it gets some
// tries.
inline bool StartSimulatorOnWindowPort(QProcess& sim, const QString& program, const QStringList& options = {}) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    sim.start(program, QStringList{"--port", "3000"} + options);
    if (!sim.waitForStarted(5000)) return false;
    if (sim.waitForReadyRead(5000) && sim.readLine().startsWith("udp 127.0.0.1:3000")) return true;
    sim.kill();
    sim.waitForFinished(5000);
    QTest::qWait(500);
  }
  return false;
}
