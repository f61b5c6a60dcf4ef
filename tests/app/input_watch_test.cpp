// The watch on the link's input on its own, over the kind of handle the
// engine gives (ferro's wake notice: an eventfd on Linux, an event on
// Windows): one notice per arming while the input stays, a new arming on the
// same handle or on another, and no notice once the watch is ended.
#include "app/input_watch.h"

#include <QtTest>

#include "ferro/wake_notice.h"

namespace {

// Long enough for a notice that is due to be delivered many times over.
constexpr int kQuietMs = 100;

}  // namespace

class InputWatchTest : public QObject {
  Q_OBJECT

 private slots:
  void oneNoticePerArmingWhileTheInputStays() {
    ferro::TWakeNotice input;
    QVERIFY(input.Handle() != ferro::kNoWaitHandle);
    int notices = 0;
    InputWatch watch([&notices] { ++notices; });
    watch.Arm(input.Handle());
    QTest::qWait(kQuietMs);
    QCOMPARE(notices, 0);  // nothing has come yet

    input.Raise();
    QTRY_COMPARE(notices, 1);
    // Still unread: the watch rests until it is armed again.
    QTest::qWait(kQuietMs);
    QCOMPARE(notices, 1);

    watch.Arm(input.Handle());
    QTRY_COMPARE(notices, 2);
    input.Clear();
    watch.Arm(input.Handle());
    QTest::qWait(kQuietMs);
    QCOMPARE(notices, 2);
    input.Raise();
    QTRY_COMPARE(notices, 3);
  }

  // A session's new handle replaces the old one's watch, and kNoWaitHandle (no
  // session) ends the watch.
  void anotherHandleReplacesAndNoneEnds() {
    ferro::TWakeNotice first;
    ferro::TWakeNotice second;
    QVERIFY(first.Handle() != ferro::kNoWaitHandle && second.Handle() != ferro::kNoWaitHandle);
    int notices = 0;
    InputWatch watch([&notices] { ++notices; });
    watch.Arm(first.Handle());
    watch.Arm(second.Handle());
    first.Raise();
    QTest::qWait(kQuietMs);
    QCOMPARE(notices, 0);
    second.Raise();
    QTRY_COMPARE(notices, 1);

    watch.Arm(ferro::kNoWaitHandle);
    QTest::qWait(kQuietMs);
    QCOMPARE(notices, 1);
    // Armed afresh after the end, on an input that is already there.
    watch.Arm(second.Handle());
    QTRY_COMPARE(notices, 2);
  }

  // Through a step the watch rests: input that comes then is told by the Arm
  // after it, and a handle closed during the step is no longer waited on.
  void restingThroughAStepDefersTheNotice() {
    int notices = 0;
    InputWatch watch([&notices] { ++notices; });
    {
      ferro::TWakeNotice input;
      watch.Arm(input.Handle());
      watch.Rest();
      input.Raise();
      QTest::qWait(kQuietMs);
      QCOMPARE(notices, 0);
      watch.Arm(input.Handle());
      QTRY_COMPARE(notices, 1);
      watch.Rest();
    }  // closed while resting, as a COM session's handle is
    QTest::qWait(kQuietMs);
    QCOMPARE(notices, 1);
    watch.Arm(ferro::kNoWaitHandle);
  }
};

QTEST_MAIN(InputWatchTest)
#include "input_watch_test.moc"
