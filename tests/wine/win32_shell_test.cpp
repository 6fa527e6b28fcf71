// The Win32 shell's own rules and plumbing that need no web engine: the ordered main-thread
// queue, the hand-written COM objects, and the page-origin and header rules of the WebView2 host.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/com_objects.hpp"
#include "platform/win32/webview2_host.hpp"
#include "platform/win32/win32_main_thread.hpp"

namespace quorvel::platform::win32 {
namespace {

// Runs the message loop until the condition holds or the time is up.
bool pump_until(const std::function<bool()>& done, DWORD timeout_ms = 10'000) {
  // The 64-bit tick count does not wrap in practice, so a plain comparison with the deadline is
  // enough.
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!done() && GetTickCount64() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) DispatchMessageW(&message);
    // Gives up the processor between passes; without it the wait would spin at full load.
    Sleep(1);
  }
  // Asks once more, so a condition met during the last pass still counts as success. A condition
  // that stays false simply pumps for the whole timeout.
  return done();
}

// Four threads post 500 items each and are joined before the loop is pumped, so the queue has to
// hold work that the main thread has not yet taken.
TEST(MainQueue, WorkFromManyThreadsRunsOnTheMainThreadInPostingOrder) {
  ASSERT_TRUE(open_main_queue());
  constexpr int kThreads = 4;
  constexpr int kItems = 500;
  std::vector<std::vector<int>> seen(kThreads);
  // Atomic because it must still count correctly if items run on the wrong threads. The plain
  // counter and vectors rely on the very rule under test, that items run on one thread.
  std::atomic<int> off_main{0};
  int ran = 0;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kItems; ++i) {
        queue_on_main([&, t, i] {
          if (!on_main_thread()) ++off_main;
          seen[t].push_back(i);
          ++ran;
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  // Equality with 2000 also catches an item that runs twice before the condition is next asked.
  EXPECT_TRUE(pump_until([&] { return ran == kThreads * kItems; }));
  EXPECT_EQ(off_main.load(), 0);
  // Order is checked within each posting thread only; how the four sequences interleave is left
  // open.
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen[t][i], i) << "thread " << t;
  }
  close_main_queue();
}

// On the main thread invoke_on_main runs its work at once, inside the caller, while queue_on_main
// appends behind whatever is already waiting. That is why "invoked by first" comes before "second"
// and "queued by first" comes last.
TEST(MainQueue, WorkQueuedByWorkRunsAfterItAndClosingDropsTheRest) {
  ASSERT_TRUE(open_main_queue());
  std::vector<std::string> order;
  queue_on_main([&] {
    order.push_back("first");
    queue_on_main([&] { order.push_back("queued by first"); });
    invoke_on_main([&] { order.push_back("invoked by first"); });
  });
  queue_on_main([&] { order.push_back("second"); });
  // Waits for all four entries, since the nested item is queued only once the first one runs.
  EXPECT_TRUE(pump_until([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "invoked by first", "second", "queued by first"}));

  bool ran = false;
  // Still waiting when the queue closes, because nothing pumps messages in between.
  queue_on_main([&] { ran = true; });
  close_main_queue();
  queue_on_main([&] { ran = true; });  // after the loop: dropped
  // The condition is never met, so this pumps for 200 ms and gives a wrongly kept item the time to
  // show itself.
  pump_until([] { return false; }, 200);
  EXPECT_FALSE(ran);
}

TEST(ComObjects, HandlerForwardsItsArgumentsAndLivesAsLongAsItsReferences) {
  // Its use count reveals when the handler's captured copy is destroyed: 2 while the handler
  // lives, 1 afterwards.
  auto token = std::make_shared<int>(0);
  HRESULT seen_result = S_OK;
  // A non-null marker that is never dereferenced; finding null afterwards proves that the argument
  // was really passed on.
  ICoreWebView2Environment* seen_environment = reinterpret_cast<ICoreWebView2Environment*>(1);
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [&, token](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        seen_result = result;
        seen_environment = environment;
        // A success code other than S_OK, so a handler that ignored the callback's result would be
        // noticed.
        return S_FALSE;
      });
  EXPECT_EQ(handler->Invoke(E_ABORT, nullptr), S_FALSE);
  EXPECT_EQ(seen_result, E_ABORT);
  EXPECT_EQ(seen_environment, nullptr);

  void* same = nullptr;
  EXPECT_EQ(handler->QueryInterface(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, &same),
            S_OK);
  EXPECT_EQ(same, handler.get());
  // Starts non-null because COM requires a failed query to clear the output pointer, and the check
  // below needs to see that happen.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(handler->QueryInterface(IID_ICoreWebView2NavigationStartingEventHandler, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  EXPECT_EQ(token.use_count(), 2);
  // The successful query added a reference, so the callback and its token must survive this
  // release.
  static_cast<IUnknown*>(same)->Release();  // the query's reference
  EXPECT_EQ(token.use_count(), 2);
  handler.reset();  // the last one
  EXPECT_EQ(token.use_count(), 1);
}

// C++ exceptions must not cross a COM call, so the wrapper has to catch them and answer with a
// failure code.
TEST(ComObjects, HandlerTurnsAnExceptionIntoAFailure) {
  auto handler = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) -> HRESULT {
        throw std::runtime_error("x");
      });
  EXPECT_EQ(handler->Invoke(nullptr, nullptr), E_FAIL);
}

TEST(ComObjects, EnvironmentOptionsHandTheSchemeRegistrationsToTheLoader) {
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes;
  // adopt takes over the reference the new object is born with instead of adding one; the count of
  // 3 checked further down depends on that.
  schemes.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
      new SchemeRegistration(L"quorvel", {L"quorvel://localhost"})));
  auto options = ComPtr<ICoreWebView2EnvironmentOptions>::adopt(
      static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions(schemes)));
  // The scheme list is reached through a separate interface, so the object must answer a query for
  // it.
  auto with_schemes = options.query<ICoreWebView2EnvironmentOptions4>(IID_ICoreWebView2EnvironmentOptions4);
  ASSERT_TRUE(with_schemes);

  // The caller receives an array it must free and one reference to each element it must release.
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  ASSERT_EQ(with_schemes->GetCustomSchemeRegistrations(&count, &list), S_OK);
  ASSERT_EQ(count, 1u);
  CoString name;
  list[0]->get_SchemeName(name.put());
  EXPECT_EQ(name.view(), L"quorvel");
  // Both flags start as FALSE, so the checks pass only if the getters write to them.
  BOOL secure = FALSE;
  BOOL authority = FALSE;
  list[0]->get_TreatAsSecure(&secure);
  list[0]->get_HasAuthorityComponent(&authority);
  EXPECT_TRUE(secure);
  EXPECT_TRUE(authority);
  UINT32 origin_count = 0;
  LPWSTR* origins = nullptr;
  ASSERT_EQ(list[0]->GetAllowedOrigins(&origin_count, &origins), S_OK);
  ASSERT_EQ(origin_count, 1u);
  EXPECT_STREQ(origins[0], L"quorvel://localhost");
  // Each string is its own allocation and is freed before the array that holds its pointer.
  CoTaskMemFree(origins[0]);
  CoTaskMemFree(origins);
  list[0]->Release();  // the caller's reference, as the loader releases it
  CoTaskMemFree(list);
  // AddRef returns the new count, which makes it a way to read it: one for the list, one for the
  // options and one for this call. The Release below takes the last one back.
  EXPECT_EQ(schemes[0]->AddRef(), 3u) << "held by the test's list and the options";
  schemes[0]->Release();

  CoString arguments;
  options->put_AdditionalBrowserArguments(L"--x");
  options->get_AdditionalBrowserArguments(arguments.put());
  EXPECT_EQ(arguments.view(), L"--x");
}

// One row of the table; the name appears in the failure message to tell the rows apart.
struct CallerCase {
  const char* name;
  const char* page_url;
  const char* origin_header;
  bool local;
};

TEST(PageRules, OnlyTheProgramsOwnPagesAreLocalCallers) {
  const CallerCase cases[] = {
      {"page origin", "quorvel://localhost/index.html", "quorvel://localhost", true},
      {"foreign origin header", "quorvel://localhost/index.html", "https://elsewhere.example", false},
      {"no origin header", "quorvel://localhost/index.html", "", false},
      {"origin header with a path", "quorvel://localhost/index.html", "quorvel://localhost/", false},
      {"page elsewhere", "https://elsewhere.example/", "quorvel://localhost", false},
      {"host that only begins alike", "quorvel://localhost.example/", "quorvel://localhost", false},
      {"origin without a path", "quorvel://localhost", "quorvel://localhost", false},
  };
  for (const CallerCase& row : cases) {
    EXPECT_EQ(is_local_caller(row.page_url, row.origin_header), row.local) << row.name;
  }
}

// The last line has no line break after it. A header with a line break in its value or a colon in
// its name is left out whole, not repaired, and the headers after it are still kept.
TEST(PageRules, HeaderBlockJoinsLinesAndDropsHeadersThatWouldSplit) {
  EXPECT_EQ(header_block({}), "");
  EXPECT_EQ(header_block({{"Content-Type", "text/html"}, {"Content-Security-Policy", "default-src 'self'"}}),
            "Content-Type: text/html\r\nContent-Security-Policy: default-src 'self'");
  EXPECT_EQ(header_block({{"A", "1\r\nInjected: yes"}, {"B:C", "2"}, {"Kept", "3"}}), "Kept: 3");
}

TEST(PageRules, BootstrapScriptRunsOnlyInTheTopFrameOfThePageOrigin) {
  const std::string wrapped = top_frame_only("window.x = 1;");
  // rfind with position 0 can match only at the start, so this is a "begins with" check.
  EXPECT_EQ(wrapped.rfind("if (window.top === window && location.origin === \"quorvel://localhost\") {\n", 0),
            0u);
  // The line break before the closing brace matters: a script ending in a line comment would
  // otherwise swallow the brace.
  EXPECT_NE(wrapped.find("\nwindow.x = 1;\n}"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::platform::win32
