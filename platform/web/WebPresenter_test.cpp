/*
 * Runs a real WebPresenter on a main loop and plays the person at the browser with an HTTP client
 * that holds the event stream open and posts actions. MessageBox, InputText and ShowModal block
 * the test's thread until the page answers, so the answers to them come from a second thread,
 * joined before the test ends. What the stream sends gathers in one buffer under a lock, and the
 * tests wait for a state by matching a pattern against it. Tests that need an answer from the page
 * first wait for an empty state, because a question asked before the page is open takes its
 * default at once.
 */
#include "platform/web/WebPresenter.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/forms/Application.h"
#include "platform/forms/Forms.h"

namespace platform::web {
namespace {

using namespace std::chrono_literals;
namespace forms = platform::forms;

// The page as a browser holds it: its event stream, and its actions.
class PageClient {
 public:
  explicit PageClient(const std::string& address) {
    std::smatch parts;
    EXPECT_TRUE(std::regex_match(address, parts,
                                 std::regex(R"(http://127\.0\.0\.1:(\d+)(/[0-9a-f]{32}/))")))
        << address;
    port_ = std::stoi(parts[1]);
    prefix_ = parts[2];
  }
  // A std::thread destroyed while joinable ends the process, so the stream is always closed first.
  ~PageClient() { Close(); }

  // Gives a fresh client for each use, apart from the stream's client, whose one request lasts as
  // long as the page is open.
  httplib::Client Client() const { return httplib::Client("127.0.0.1", port_); }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& Prefix() const { return prefix_; }

  // Returns before the stream is connected; a caller that needs the page to count as open must
  // then wait for a state with WaitFor.
  void Open() {
    streamClient_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    stream_ = std::thread([this] {
      // Get blocks this thread for the life of the stream and hands over the data in pieces, which
      // may cut a state anywhere; hence the appending to one buffer.
      streamClient_->Get(prefix_ + "events", [this](const char* data, size_t size) {
        const std::lock_guard guard(lock_);
        received_.append(data, size);
        arrived_.notify_all();
        // False makes the client give up the request, which ends the thread.
        return !closing_;
      });
    });
  }
  void Close() {
    // The flag ends the stream at its next piece, stop() ends it when no piece comes, and only
    // then can the join return. A second call finds nothing to join.
    closing_ = true;
    if (streamClient_) streamClient_->stop();
    if (stream_.joinable()) stream_.join();
  }

  // The first match of the pattern in the states that came, waiting at most 10 s for it.
  std::string WaitFor(const std::string& pattern) {
    const std::regex expression(pattern);
    std::unique_lock lock(lock_);
    std::smatch match;
    // The search covers all that has come since Open, so a state that arrived before the call
    // counts too, and an old state can match before a newer one.
    arrived_.wait_for(lock, 10s, [&] { return std::regex_search(received_, match, expression); });
    // The match points into received_, so its text is copied out while the lock is still held. A
    // pattern with a group yields the group, such as the number in "id":(\d+); one without yields
    // the whole match; a time-out yields an empty string.
    return match.empty() ? std::string() : (match.size() > 1 ? match[1].str() : match[0].str());
  }

  std::string Received() {
    const std::lock_guard guard(lock_);
    return received_;
  }

  // Gives the HTTP status, or -1 when no response came. 200 tells that the action was received,
  // not that it had an effect: an answer with an unknown button gets 200 as well.
  int Post(const httplib::Params& fields, const std::string& origin) {
    const auto answer = Client().Post(prefix_ + "action", {{"Origin", origin}}, fields);
    return answer ? answer->status : -1;
  }

 private:
  int port_ = 0;
  std::string prefix_;
  std::unique_ptr<httplib::Client> streamClient_;
  std::thread stream_;
  // Written by the thread that closes the page and read by the stream's thread outside any common
  // lock, hence atomic.
  std::atomic<bool> closing_{false};
  std::mutex lock_;
  std::condition_variable arrived_;
  std::string received_;
};

// The page names controls by number, and the tests count on the order of declaration: user is 0,
// password 1, ok 2.
class LogOnDialog : public forms::TForm {
 public:
  LogOnDialog() : TForm(u"LogOnDialog") {
    SetCaption(u"Log on");
    user.SetBounds(10, 10, 100, 20);
    password.PasswordChar = u'*';
    // Set before the dialog is shown, so that a leak of the initial text would be noticed as well
    // as one of the typed text.
    password.SetText(u"old secret");
    ok.SetCaption(u"&OK");
    ok.ModalResult = forms::mrOk;
    cancel.SetCaption(u"Cancel");
    cancel.ModalResult = forms::mrCancel;
    cancel.Cancel = true;
  }
  forms::TEdit user{this};
  forms::TEdit password{this};
  forms::TButton ok{this};
  forms::TButton cancel{this};
};

// The order of the members matters: the presenter needs the loop, and the page needs the
// presenter's address. Destruction runs backwards, so the page closes its stream before the
// presenter and the loop go.
class WebPresenterTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so the forms go while their presenter and loop still
  // exist.
  void TearDown() override { forms::Application().DestroyComponents(); }

  forms::RealClock clock_;
  forms::MainLoop loop_{clock_};
  forms::MainLoopScope loopScope_{loop_};
  WebPresenter presenter_{loop_, {}};
  forms::PresenterScope presenterScope_{presenter_};
  PageClient page_{presenter_.Address()};
};

TEST_F(WebPresenterTest, OnlyThePagesOwnAddressAndOriginAreServed) {
  httplib::Client client = page_.Client();
  const auto status = [&](const std::string& path, httplib::Headers headers = {}) {
    const auto answer = client.Get(path, headers);
    return answer ? answer->status : -1;
  };
  // Without the right prefix nothing is served, not even the root, and a wrong prefix of the right
  // length is refused in the same way.
  EXPECT_EQ(status("/"), 403);
  EXPECT_EQ(status("/index.html"), 403);
  EXPECT_EQ(status("/0123456789abcdef0123456789abcdef/"), 403);
  // The path is right here, so the refusal comes from the Host header alone.
  EXPECT_EQ(status(page_.Prefix(), {{"Host", "attacker.example:80"}}), 403);
  EXPECT_EQ(status(page_.Prefix(), {{"Host", "localhost:8080"}}), 200);  // a forwarded port
  // The body and path are those of a proper action; the Origin header alone decides. It must match
  // in port as well as in host.
  EXPECT_EQ(page_.Post({{"do", "answer"}}, "http://attacker.example"), 403);
  EXPECT_EQ(page_.Post({{"do", "answer"}}, "http://127.0.0.1:1"), 403);  // another local site

  const auto answer = client.Get(page_.Prefix());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("page.js"), std::string::npos);
  EXPECT_EQ(answer->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_NE(answer->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(status(page_.Prefix() + "page.js"), 200);
}

TEST_F(WebPresenterTest, AMessageBoxTakesItsDefaultWithoutAPageAndWaitsForThePagesAnswer) {
  const forms::MessageBoxRequest request{u"Delete the file?", u"Question",
                                         forms::MessageIcon::Question, forms::MessageButtons::YesNo,
                                         forms::mrNo};
  EXPECT_FALSE(presenter_.Attended());
  EXPECT_EQ(presenter_.MessageBox(request), forms::mrNo);

  page_.Open();
  // A state has come, so the presenter now counts as attended and the next question waits.
  ASSERT_FALSE(page_.WaitFor(R"("questions":\[\])").empty()) << page_.Received();
  std::thread person([&] {
    const std::string id = page_.WaitFor(
        R"("questions":\[\{"id":(\d+),"caption":"Question","text":"Delete the file\?")");
    // An answer that is no button of a Yes/No box leaves the question open, so the same id can be
    // answered again with 6, which is Yes.
    EXPECT_EQ(page_.Post({{"do", "answer"}, {"question", id}, {"button", "8"}}, page_.Origin()),
              200);
    EXPECT_EQ(page_.Post({{"do", "answer"}, {"question", id}, {"button", "6"}}, page_.Origin()),
              200);
  });
  EXPECT_EQ(presenter_.MessageBox(request), forms::mrYes);  // 8 is none of its buttons
  person.join();
}

TEST_F(WebPresenterTest, ATypedAnswerReachesTheCallerButNeverThePagesState) {
  // At most 12 characters, and masked; both reach the page as part of the question.
  const forms::TextInputRequest request{u"Please enter the certificate password", 12, true};
  page_.Open();
  ASSERT_FALSE(page_.WaitFor(R"("questions":\[\])").empty()) << page_.Received();
  std::thread person([&] {
    const std::string id = page_.WaitFor(
        R"("id":(\d+),"caption":"","text":"Please enter the certificate password","icon":"question",)"
        R"("input":\{"masked":true,"maxLength":12\})");
    const auto answer = [&](const char* button, const char* value) {
      return page_.Post({{"do", "answer"}, {"question", id}, {"button", button}, {"value", value}},
                        page_.Origin());
    };
    // Thirteen characters: longer than the question allows, so not taken.
    EXPECT_EQ(answer("1", "far-too-long!"), 200);
    // Exactly twelve characters, so this also shows that the limit itself is allowed.
    EXPECT_EQ(answer("1", "horse staple"), 200);
  });
  EXPECT_EQ(presenter_.InputText(request), u"horse staple");
  person.join();
  // The state after the answer, with the question gone, has come too.
  ASSERT_FALSE(page_.WaitFor(R"("maxLength":12\}[\s\S]*"questions":\[\]\})").empty())
      << page_.Received();
  // Fragments of both entries are looked for, since the refused one must not be echoed either.
  EXPECT_EQ(page_.Received().find("staple"), std::string::npos) << page_.Received();
  EXPECT_EQ(page_.Received().find("too-long"), std::string::npos) << page_.Received();
}

TEST_F(WebPresenterTest, ATextQuestionIsAnsweredEmptyWithoutAPageAndOnCancel) {
  const forms::TextInputRequest request{u"Pass phrase", 64, true};
  EXPECT_EQ(presenter_.InputText(request), u"");

  page_.Open();
  ASSERT_FALSE(page_.WaitFor(R"("questions":\[\])").empty()) << page_.Received();
  std::thread person([&] {
    const std::string id = page_.WaitFor(R"("id":(\d+),"caption":"","text":"Pass phrase")");
    ASSERT_FALSE(id.empty()) << "the page shows the question";
    // Button 2 cancels: the value sent with it is dropped and the caller gets an empty text.
    EXPECT_EQ(page_.Post({{"do", "answer"}, {"question", id}, {"button", "2"}, {"value", "typed"}},
                         page_.Origin()),
              200);
  });
  EXPECT_EQ(presenter_.InputText(request), u"");
  person.join();
}

TEST_F(WebPresenterTest, AModalWindowIsFilledInAndClosedFromThePageAndItsPasswordNeverShown) {
  page_.Open();
  ASSERT_FALSE(page_.WaitFor(R"("windows":\[\])").empty());
  LogOnDialog* dialog = nullptr;
  // The form is created here but shown by ShowModal further down, so the second thread waits for
  // its window to appear.
  forms::Application().CreateForm<LogOnDialog>(dialog);
  std::thread person([&] {
    const std::string window = page_.WaitFor(R"("windows":\[\{"id":(\d+),"name":"LogOnDialog")");
    // The edit holds "old secret" at this point, yet the page is told an empty text.
    EXPECT_EQ(page_.WaitFor(R"("kind":"password","text":"")").empty(), false);
    const auto act = [&](const char* what, const char* control, const char* value = "") {
      return page_.Post({{"do", what}, {"window", window}, {"control", control}, {"value", value}},
                        page_.Origin());
    };
    EXPECT_EQ(act("text", "0", "ann"), 200);
    EXPECT_EQ(act("text", "1", "new secret"), 200);
    // Clicking ok ends ShowModal with its ModalResult, so both entries have to be posted before
    // it.
    EXPECT_EQ(act("click", "2"), 200);
  });
  EXPECT_EQ(dialog->ShowModal(), forms::mrOk);
  person.join();
  EXPECT_EQ(dialog->user.Text(), u"ann");
  EXPECT_EQ(dialog->password.Text(), u"new secret");
  // One word covers both the initial and the typed password.
  EXPECT_EQ(page_.Received().find("secret"), std::string::npos);
}

TEST_F(WebPresenterTest, AWindowsViewAddsItsStateTakesItsActionsAndWatchesTheWindow) {
  int acts = 0;
  std::function<void()> redraw;
  presenter_.AddWindowView(
      {.State = [](forms::TForm& form) -> std::string {
         // An empty text tells the presenter that the form is not this view's kind of window.
         return form.WindowName() == u"LogOnDialog" ? R"({"kind":"x"})" : "";
       },
       .Act =
           [&](forms::TForm&, const PageAction& action) {
             // Counts pokes alone but claims whatever it is given, so a text action wrongly sent
             // here would be swallowed and the edit would stay empty.
             acts += action.at("do") == "poke";
             return true;
           },
       .Watch = [&](forms::TForm&,
                    std::function<void()> changed) { redraw = std::move(changed); }});
  page_.Open();
  LogOnDialog* dialog = nullptr;
  forms::Application().CreateForm<LogOnDialog>(dialog);
  dialog->Show();
  // The loop does not turn between Show and this wait, so the window's state must reach the page
  // without it.
  const std::string window =
      page_.WaitFor(R"("id":(\d+),"name":"LogOnDialog".*"view":\{"kind":"x"\})");
  ASSERT_FALSE(window.empty()) << page_.Received();
  EXPECT_TRUE(redraw) << "the view watches the shown window";

  EXPECT_EQ(page_.Post({{"do", "text"}, {"window", window}, {"control", "0"}, {"value", "ann"}},
                       page_.Origin()),
            200);
  // The post without "view" came first and is meant for the control, this one for the view. Both
  // are carried out on the main thread, so the loop has to turn before they show; 40 turns of at
  // most a quarter second limit that to about 10 s.
  EXPECT_EQ(page_.Post({{"do", "poke"}, {"window", window}, {"view", "1"}}, page_.Origin()), 200);
  // The refresh timer wakes the loop at least every quarter second.
  for (int turn = 0; turn < 40 && acts == 0; ++turn) loop_.HandleMessage();
  EXPECT_EQ(acts, 1);
  EXPECT_EQ(dialog->user.Text(), u"ann") << "an entry goes to the control, not to the view";
}

class FilterDialog : public forms::TForm {
 public:
  FilterDialog() : TForm(u"FilterDialog") {
    // A single "&" marks the accelerator and vanishes, a doubled one stands for a real "&": the
    // page gets "Show All" and "Tom & Jerry".
    filter.Items = {u"Show &All", u"Tom && Jerry"};
    obey.SetCaption(u"Obey &Limit");
    start.SetCaption(u"&Start");
    // Without accelerators the label's "&" is plain text, so the path must arrive whole.
    folder.ShowAccelChar = false;
    folder.SetCaption(u"/home/ann/R&D");
    // List box items are names rather than captions, so their "&" stays too.
    names.Items = {u"x&y.txt"};
  }
  forms::TRadioGroup filter{this};
  forms::TCheckBox obey{this};
  forms::TButton start{this};
  forms::TLabel folder{this};
  forms::TListBox names{this};
};

// Captions reach the page as they are shown, without their accelerator marks; names keep
// every "&".
TEST_F(WebPresenterTest, CaptionsComeWithoutAcceleratorMarksAndNamesAsTheyAre) {
  page_.Open();
  FilterDialog* dialog = nullptr;
  forms::Application().CreateForm<FilterDialog>(dialog);
  dialog->Show();
  ASSERT_FALSE(page_.WaitFor(R"("name":"FilterDialog")").empty()) << page_.Received();
  for (const char* shown :
       {R"("items":["Show All","Tom & Jerry"])", R"("text":"Obey Limit")", R"("text":"Start")",
        R"("text":"/home/ann/R&D")", R"("items":["x&y.txt"])"})
    EXPECT_NE(page_.Received().find(shown), std::string::npos) << shown << "\n" << page_.Received();
}

}  // namespace
}  // namespace platform::web
