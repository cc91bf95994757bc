// The error hook, its message box and its chaining; exceptions escaping commands.

#include "main_fixture.h"

#include "Apperror.h"

#include <QEvent>
#include <QThread>

#include <chrono>
#include <future>
#include <thread>

namespace {

// One record per hook call. boxesBefore is the number of boxes recorded when the hook ran, which
// shows whether the box came before the chained hook.
struct HookCall {
    OrbInt hookType;
    OrbId errorId;
    void* user;
    std::thread::id thread;
    size_t boxesBefore;   // boxes recorded when the hook ran
};

// The hook can run on a worker thread, so every access to hookCalls takes this mutex.
std::mutex hookMutex;
std::vector<HookCall> hookCalls;
TScriptedDialogs* hookDialogs = nullptr;

OrbInt RecordingHook(OrbInt hookType, OrbId errorId, void* user)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    // hookDialogs is null outside a fixture, and then 0 boxes are recorded.
    hookCalls.push_back({hookType, errorId, user, std::this_thread::get_id(),
                         hookDialogs ? hookDialogs->Boxes().size() : 0});
    return 0;
}

class ErrorHookTest : public FrameTest {
protected:
    void SetUp() override
    {
        FrameTest::SetUp();
        std::lock_guard<std::mutex> lock(hookMutex);
        hookCalls.clear();
        // Points the hook at this test's scripted dialogs; TearDown clears it before the fixture
        // is torn down.
        hookDialogs = &dialogs;
    }
    void TearDown() override
    {
        // Cleared before the base TearDown, so a hook call after it records 0 instead of reading
        // dialogs that are gone.
        hookDialogs = nullptr;
        FrameTest::TearDown();
    }

    static std::vector<HookCall> Calls()
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        // Returns a copy taken under the lock, so callers can read it while the hook may still
        // append.
        return hookCalls;
    }

    // The text the box must show for the library's last error.
    static QString ExpectedText()
    {
        // Builds function, message and each sub-message on its own line, the same layout that
        // LibraryErrorText gives.
        const auto e = orbsim::lastError();
        QString text = QString::fromStdString(e->function) + "\n" + QString::fromStdString(e->message);
        for (const std::string& s : e->subMessages)
            text += "\n" + QString::fromStdString(s);
        return text;
    }
};

// An object whose event handler throws, as a command's handler may.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* e) override
    {
        // Only User events throw; every other event goes to QObject as usual.
        if (e->type() == QEvent::User)
            throw EAppError("Cannot do that");
        return QObject::event(e);
    }
};

}  // namespace

TEST(LibraryErrorText, FunctionAndMessageOnTwoLines)
{
    EXPECT_EQ(LibraryErrorText("orbBufFree", "Invalid buffer id", {}), "orbBufFree\nInvalid buffer id");
}

TEST(LibraryErrorText, SubMessagesFollowInOrder)
{
    EXPECT_EQ(LibraryErrorText("f", "m", {"one"}), "f\nm\none");
    EXPECT_EQ(LibraryErrorText("f", "m", {"one", "two", "three"}), "f\nm\none\ntwo\nthree");
}

TEST_F(ErrorHookTest, ErrorWithoutSubMessagesShowsExactlyTwoLines)
{
    StartWithBoard(btSorvik);
    MainForm->OpenImaging();
    // The inquiry with a null result pointer fails and reports no sub-messages.
    orbAppInquire(ORB_INQ_ERROR_HOOK, nullptr);   // fails without sub-messages
    ASSERT_TRUE(orbsim::lastError());
    ASSERT_TRUE(orbsim::lastError()->subMessages.empty());
    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "orbAppInquire\n" + QString::fromStdString(orbsim::lastError()->message));
    EXPECT_EQ(boxes[0].Text.split('\n').size(), 2);
    // The library error box offers only an OK button.
    EXPECT_EQ(boxes[0].Flags & MB_BUTTONMASK, MB_OK);
    EXPECT_TRUE(boxes[0].OnGuiThread);
}

TEST_F(ErrorHookTest, SubMessagesAreShownOnePerLineInOrder)
{
    StartWithBoard(btSorvik);
    MainForm->OpenImaging();
    OrbId id = 0;
    // Depth 0 makes the simulator report two sub-messages, which gives four lines in all.
    orbBufAlloc2d(MainForm->SystemId, 10, 10, 0 /* no such depth */, 4, &id);
    ASSERT_EQ(orbsim::lastError()->subMessages.size(), 2u);
    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, ExpectedText());
    const QStringList lines = boxes[0].Text.split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "orbBufAlloc2d");
    EXPECT_EQ(lines[2].toStdString(), orbsim::lastError()->subMessages[0]);
    EXPECT_EQ(lines[3].toStdString(), orbsim::lastError()->subMessages[1]);
}

TEST_F(ErrorHookTest, PreviousHookIsCalledWithItsUserPointerAfterTheBox)
{
    StartWithBoard(btSorvik);
    int marker = 0;
    // The hook is installed before OpenImaging, so OpenImaging records it as the previous hook
    // together with its user pointer.
    orbAppSetErrorHook(ORB_ERROR_HOOK, &RecordingHook, &marker);
    MainForm->OpenImaging();
    EXPECT_EQ(MainForm->PrevErrorHook, &RecordingHook);
    EXPECT_EQ(MainForm->PrevErrorHookUser, &marker);

    orbBufFree(0x777);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].user, &marker);
    EXPECT_EQ(calls[0].errorId, orbsim::lastError()->id);
    EXPECT_EQ(calls[0].hookType, ORB_ERROR_HOOK);
    // One box was already recorded when the chained hook ran, so the box comes first.
    EXPECT_EQ(calls[0].boxesBefore, 1u);   // the box came first
    EXPECT_EQ(dialogs.Boxes().size(), 1u);
}

TEST_F(ErrorHookTest, WithoutAPreviousHookOnlyTheBoxIsShown)
{
    StartWithBoard(btSorvik);
    MainForm->OpenImaging();
    EXPECT_EQ(MainForm->PrevErrorHook, nullptr);
    orbBufFree(0x777);
    EXPECT_EQ(dialogs.Boxes().size(), 1u);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(ErrorHookTest, OwnHookLeftInstalledIsNotChainedToItself)
{
    StartWithBoard(btSorvik);
    // DisplayErrorExt is already installed with MainForm as its user pointer; OpenImaging must not
    // record it as the previous hook, so one error shows one box.
    orbAppSetErrorHook(ORB_ERROR_HOOK, &DisplayErrorExt, MainForm);
    MainForm->OpenImaging();
    EXPECT_EQ(MainForm->PrevErrorHook, nullptr);
    orbBufFree(0x777);
    EXPECT_EQ(dialogs.Boxes().size(), 1u);
}

TEST_F(ErrorHookTest, ErrorOnAWorkerThreadIsShownOnTheGuiThread)
{
    StartWithBoard(btSorvik);
    int marker = 0;
    orbAppSetErrorHook(ORB_ERROR_HOOK, &RecordingHook, &marker);
    MainForm->OpenImaging();

    std::thread::id workerId;
    // Frees an unknown id on another thread, which raises the library error off the GUI thread.
    auto done = std::async(std::launch::async, [&] {
        workerId = std::this_thread::get_id();
        orbBufFree(0x777);
    });
    // The worker does not wait for the GUI thread, which is not processing events now.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    done.get();

    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, workerId);
    EXPECT_EQ(calls[0].user, &marker);
    // The hook ran on the worker, but the box waits for the GUI thread.
    EXPECT_TRUE(dialogs.Boxes().empty());   // not opened on the worker

    // Processing events delivers the posted box on the GUI thread.
    QCoreApplication::processEvents();
    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].OnGuiThread);
    EXPECT_EQ(boxes[0].Text, ExpectedText());
}

TEST_F(ErrorHookTest, HookAfterTheMainWindowIsGoneDoesNothing)
{
    EXPECT_EQ(MainForm, nullptr);
    // With no main window the hook returns 0 and shows nothing.
    EXPECT_EQ(DisplayErrorExt(ORB_ERROR_HOOK, 1, nullptr), 0);
    EXPECT_TRUE(dialogs.Boxes().empty());
}

// ---- exceptions ---------------------------------------------------------------------------

TEST_F(ErrorHookTest, ExceptionFromAnActionIsShownAndTheProgramGoesOn)
{
    StartWithBoard(btSorvik);
    int runs = 0;
    TAction* a = MainForm->MainFormActionList->Add("Test", "Fail", QKeySequence(), [&] {
        ++runs;
        throw EAppError("Cannot do that");
    });
    // Each run throws; both runs reach the handler, so the action is not stopped after the first
    // failure.
    a->Execute();
    a->Execute();
    EXPECT_EQ(runs, 2);
    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The default handler adds a full stop and shows an error icon under the program's caption.
    EXPECT_EQ(boxes[0].Text, "Cannot do that.");
    EXPECT_EQ(boxes[0].Caption, "Vistrel 2.0");
    EXPECT_EQ(boxes[0].Flags & MB_ICONMASK, MB_ICONERROR);
}

TEST_F(ErrorHookTest, MessageEndingInPunctuationGetsNoFullStop)
{
    StartWithBoard(btSorvik);
    MainForm->OpenImaging();
    orbsim::failNextAlloc(orbsim::AllocKind::Buffer);
    TAction* a = MainForm->MainFormActionList->Add("Test", "New", QKeySequence(),
                                                   [] { MainForm->NewImageWindow("Buffer 0", 16, 16); });
    a->Execute();
    auto boxes = dialogs.Boxes();
    // The library's report is the only box; the program's exception adds no second one.
    ASSERT_EQ(boxes.size(), 1u);   // the library's error says it all
    EXPECT_TRUE(boxes[0].Text.startsWith("orbBufAlloc2d\nInsufficient memory"));
    EXPECT_TRUE(Children().empty());

    // A buffer the library gives no report for: the program's own message, as it stands.
    dialogs.Clear();
    orbsim::failNextAlloc(orbsim::AllocKind::Buffer);
    MainForm->PrevErrorHook = nullptr;
    // With both hooks cleared the library reports nothing, so the program's own message shows, and
    // its "!" gets no full stop.
    orbAppSetErrorHook(ORB_ERROR_HOOK, nullptr, nullptr);
    a->Execute();
    boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "No memory to create more buffers!");
}

TEST_F(ErrorHookTest, ExceptionFromAnEventHandlerIsShown)
{
    ThrowingObject o;
    QEvent e(QEvent::User);
    // sendEvent calls the handler at once, so its exception goes through the application's event
    // path.
    QCoreApplication::sendEvent(&o, &e);
    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "Cannot do that.");
}

int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
