// The main window: the user's whole view of the boot engine.
//
// Ownership: the window owns its form, the settings store and one BootEngine by
// value, and the watch on the link's input (input_watch.h); the address
// validator and the step timer are its children, and so, for one connection
// attempt, is the password keypad (PswDialog).
//
// The engine's step runs on the 10 ms rhythm while commands or input come, at
// the instant of each of its deadlines, and not at all while nothing is due
// (engine/step_schedule.h): a held session costs nothing between its timers.
//
// Start-up hands the engine the login's secrets and the upload's window from
// the settings store (login_secrets.h, net_window.h). The recorder password
// goes from the keypad into the "NETCONNECT" command and nowhere else: no log,
// no setting.
//
// Threads: everything here runs on the GUI thread, the engine's step included.
// The window is the only producer of the engine's command channel and the only
// consumer of its output channel, so neither needs a lock.
//
// Buttons send one short text command each. Which controls are enabled follows
// the engine's "@" events, and while a write runs the restart stays disabled.
//
// What cannot be undone is asked first (yes or no, no by default): an erase,
// a disconnect or a close of the window while a write runs, and a write of a
// file whose processor (its SYSTEM tag) no image of the list shown is for. The question
// is a modal QMessageBox, answered like any other; the engine's step goes on
// meanwhile. "Загрузить прошивку" while disconnected says so in the log and
// opens no file dialog; so does a session that closed while the dialog was open.
//
// The log holds the engine's lines and one kind of the window's own: when a
// session closes because its login failed, which way it failed (no answer at
// the address, or the password refused), from the login's outcome.
#pragma once

#include <QMainWindow>
#include <QSettings>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/input_watch.h"
#include "engine/boot_engine.h"
#include "engine/step_schedule.h"
#include "front/recorder_lock.h"

class QCloseEvent;
class QTimer;

namespace Ui {
class BootKIVWindow;
}

class BootKIVWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit BootKIVWindow(QWidget* parent = nullptr);
  ~BootKIVWindow() override;

  // The window's engine, for tests that read its command channel or give it records.
  BootEngine& engine() { return bootEngine; }

 protected:
  // While a write runs, asks before the window closes; no keeps it open.
  void closeEvent(QCloseEvent* event) override;

 public slots:
  // The step timer's slot: one engine step, then every line it wrote; then
  // the next step is scheduled.
  void Proceed();

 private slots:
  // Bound by name to the form's widgets.
  void on_ipLineEdit_textChanged(const QString& text);
  void on_netConButton_clicked();
  void on_closeConButton_clicked();
  void on_eraseButton_clicked();
  void on_resetButton_clicked();
  void on_loadFwButton_clicked();

 private:
  // The form has no widget of this name; the constructor calls it once. It is no
  // slot, so that binding by name finds nothing to complain about.
  void on_netPortComboBox_currentIndexChanged(int index);

  // Text + zero byte into the command channel; a command that does not fit is
  // dropped. The next step takes it within 10 ms.
  void SendCommand(const std::string& command);
  // Sets the step timer for the next step that has work, or stops it.
  void ScheduleStep();
  // Watches the link's input descriptor of the session now open, if any.
  void WatchInput();
  void HandleLine(const char* text, size_t length);
  void HandleEvent(const char* text, size_t length);
  void AppendLog(const char* text);
  void AppendLog(const QString& text);
  // After "@DISCONNECTED": a log line of the window's own when the session's
  // login failed, once per login.
  void ReportLoginFailure();
  void RefillFirmwareTable();
  void EmptyFirmwareTable();
  void SetConnectedControls(bool connected);
  // After each step: a write that the step started. The engine's write job
  // runs from that step until its "@ENDFWWRITE".
  void NoticeWriteStart();
  void SetWriting(bool running);
  // The rate and the time left beside the bar, from the engine's percentage.
  void ShowWriteRate();
  // A yes-or-no question, no by default; true for yes. False too when the
  // window went while it was asked: the caller must then return at once,
  // touching nothing of the window (alive tells which).
  bool Confirm(const QString& title, const QString& text, bool* alive);
  // Before a write: true when the file at path is for a processor of the list
  // shown, when the list names none, when the file cannot be read (the engine
  // says why), or when the user says yes to writing it all the same.
  bool ProcessorAgreed(const QString& path, bool* alive);
  // The log's line for a write asked for without a session.
  void ReportNotConnected();

  Ui::BootKIVWindow* ui;
  // True until the last construction step: the address read from the store is
  // not written back.
  bool constructing;
  // The recorder's IPv4 address, first octet most significant; 0 means none.
  uint32_t remoteIp;
  QSettings settings;
  BootEngine bootEngine;
  StepSchedule steps{engine_clock::NowNs()};
  // Held from the connect until the session's close: no other BootKiv of this
  // user opens a session with the same recorder meanwhile.
  std::unique_ptr<front::RecorderLock> recorderLock;
  QTimer* stepTimer = nullptr;
  // After the engine, so that it stops watching before the engine closes what
  // it watches. Its notice wakes the step: the input stays until the step.
  InputWatch inputWatch{[this] {
    steps.Wake();
    ScheduleStep();
  }};
  // The serial of the last login whose failure the log has told.
  uint32_t reportedLogin = 0;
  // The last of "@CONNECTED" and "@DISCONNECTED" was "@CONNECTED".
  bool connectedShown = false;
  // A write started and its "@ENDFWWRITE" has not come yet; its job's serial
  // and its start on the engine's clock.
  bool writing = false;
  uint32_t writeSerial = 0;
  int64_t writeStartNs = 0;
  // Counts the table's refills and emptyings: an erase asked about one table
  // is not sent to another.
  uint32_t tableGeneration = 0;
  // The processors (SYSTEM tags, Windows-1251) of the list shown, each once.
  std::vector<std::string> listedProcessors;
};
