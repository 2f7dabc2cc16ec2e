// Drives the navigation listener with item sequences decoded from the fuzzer's bytes and checks,
// after every delivery, what must hold whatever the browser sends: an ended wait stays as it was,
// a loader id once learnt stays, the frame moves only before it is learnt, a recorded load error
// is never dropped (so a canceled document failure never turns into success), and the wait ends
// without a load error only through a load event after "init" or a same-document navigation
// reported before the loader id.
//
// Ids come from a tiny alphabet (the empty id included) so that frames, loaders and requests
// collide often enough to reach every rule.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "browser/steps/navigation_listener.h"
#include "fuzz/fuzz_check.h"

namespace vorrin::testkit {
namespace {

using browser::NavigationListener;
using browser::TabItem;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string id() {
    static const char* const kIds[] = {"", "A", "B", "C"};
    return kIds[next() % 4];
  }
  template <std::size_t N>
  std::string pick(const char* const (&choices)[N]) {
    return choices[next() % N];
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

TabItem make_event(std::string method, cdp::EventRecord record) {
  return cdp::Event{std::move(method), cdp::Json::object(), std::move(record)};
}

TabItem next_item(Bytes& in) {
  static const char* const kTypes[] = {"Document", "Image", "Other"};
  static const char* const kNames[] = {"init", "load", "commit", "DOMContentLoaded"};
  static const char* const kErrors[] = {"net::ERR_ABORTED", "net::ERR_FAILED", ""};
  switch (in.next() % 9) {
    case 0: {
      cdp::RequestWillBeSent r{in.id(), in.id(), in.pick(kTypes), in.id()};
      return make_event("Network.requestWillBeSent", std::move(r));
    }
    case 1: {
      cdp::LoadingFailed r{in.id(), in.pick(kErrors), (in.next() & 1) != 0};
      return make_event("Network.loadingFailed", std::move(r));
    }
    case 2: {
      cdp::LifecycleEvent r{in.id(), in.id(), in.pick(kNames)};
      return make_event("Page.lifecycleEvent", std::move(r));
    }
    case 3: {
      cdp::FrameNavigated r;
      r.has_frame = (in.next() % 8) != 0;
      if (r.has_frame) {
        r.frame.id = in.id();
        r.frame.parent_id = in.id();
      }
      return make_event("Page.frameNavigated", std::move(r));
    }
    case 4:
      return make_event("Page.navigatedWithinDocument", cdp::NavigatedWithinDocument{in.id(), ""});
    case 5:
      return make_event("Page.loadEventFired", cdp::LoadEventFired{});
    case 6:
      return make_event("Page.frameStartedLoading", cdp::FrameIdEvent{in.id()});
    case 7:
      return make_event("Runtime.executionContextsCleared", cdp::OtherEvent{});
    default: {
      cdp::Message reply;
      reply.id = 1 + in.next();
      return reply;
    }
  }
}

struct Snapshot {
  bool finished;
  std::optional<std::string> error;
  std::string frame_id;
  std::string loader_id;
  std::string request_id;
  bool init_seen;
  std::size_t buffered;

  explicit Snapshot(const NavigationListener& l)
      : finished(l.finished()),
        error(l.load_error() ? std::optional<std::string>(l.load_error()->text()) : std::nullopt),
        frame_id(l.frame_id()),
        loader_id(l.loader_id()),
        request_id(l.request_id()),
        init_seen(l.init_seen()),
        buffered(l.buffered()) {}

  bool operator==(const Snapshot&) const = default;
};

template <class Record>
const Record* record_of(const TabItem& item) {
  const auto* event = std::get_if<cdp::Event>(&item);
  return event == nullptr ? nullptr : std::get_if<Record>(&event->record);
}

void run(Bytes& in) {
  NavigationListener listener(in.id());
  // Every item delivered while the loader id was unknown: what the listener must be holding.
  std::vector<TabItem> held;

  while (!in.empty()) {
    const TabItem item = next_item(in);
    const Snapshot before(listener);
    const bool over = listener.deliver(item);
    const Snapshot after(listener);

    FUZZ_CHECK(over == after.finished);
    if (before.finished) {
      FUZZ_CHECK(after == before);
      continue;
    }

    const bool discovering = before.loader_id.empty();
    if (discovering) held.push_back(item);
    const bool revealed = discovering && !after.loader_id.empty();

    // The loader id is learnt once, from the item itself, and never changes afterwards.
    if (!discovering) FUZZ_CHECK(after.loader_id == before.loader_id);
    if (revealed) {
      const auto* request = record_of<cdp::RequestWillBeSent>(item);
      const auto* lifecycle = record_of<cdp::LifecycleEvent>(item);
      FUZZ_CHECK((request != nullptr && request->frame_id == before.frame_id &&
                  request->request_id == request->loader_id &&
                  request->loader_id == after.loader_id) ||
                 (lifecycle != nullptr && lifecycle->frame_id == before.frame_id &&
                  lifecycle->name == "init" && lifecycle->loader_id == after.loader_id));
    }

    // The frame moves only while discovering, and only to a top-level frame just reported.
    if (after.frame_id != before.frame_id) {
      const auto* navigated = record_of<cdp::FrameNavigated>(item);
      FUZZ_CHECK(discovering && navigated != nullptr && navigated->is_top_level() &&
                 navigated->frame.id == after.frame_id);
    }

    // The buffer holds exactly what arrived before the loader id, and goes once it is known.
    if (after.loader_id.empty()) {
      FUZZ_CHECK(after.buffered == held.size());
    } else {
      FUZZ_CHECK(after.buffered == 0);
    }

    // Until the loader id is known only the discovery rules apply: nothing of the load rules'.
    if (after.loader_id.empty()) {
      FUZZ_CHECK(!after.error && !after.init_seen && after.request_id.empty());
    }
    FUZZ_CHECK(!before.init_seen || after.init_seen);
    FUZZ_CHECK(!before.error || after.error);

    if (discovering && record_of<cdp::NavigatedWithinDocument>(item) != nullptr) {
      FUZZ_CHECK(after.finished && !after.error);
    }
    // Once the loader is followed, items no load rule reads change nothing.
    if (!discovering &&
        (std::holds_alternative<cdp::Message>(item) || record_of<cdp::OtherEvent>(item) ||
         record_of<cdp::FrameIdEvent>(item) || record_of<cdp::FrameNavigated>(item) ||
         record_of<cdp::NavigatedWithinDocument>(item))) {
      FUZZ_CHECK(after == before);
    }

    // A canceled failure of the awaited document request ends the wait with its error.
    if (!discovering) {
      if (const auto* failure = record_of<cdp::LoadingFailed>(item);
          failure != nullptr && failure->request_id == before.request_id) {
        FUZZ_CHECK(after.error == "page load error " + failure->error_text);
        if (failure->canceled) FUZZ_CHECK(after.finished);
      }
    }

    if (after.finished) {
      // What may have ended the wait in this delivery: the item, or on a replay any held item.
      const std::vector<TabItem> candidates = revealed ? held : std::vector<TabItem>{item};
      bool load_event = false;
      bool canceled_failure = false;
      for (const TabItem& candidate : candidates) {
        load_event = load_event || record_of<cdp::LoadEventFired>(candidate) != nullptr;
        if (const auto* failure = record_of<cdp::LoadingFailed>(candidate)) {
          canceled_failure = canceled_failure || failure->canceled;
        }
      }
      const bool within_document = discovering && after.loader_id.empty() &&
                                   record_of<cdp::NavigatedWithinDocument>(item) != nullptr;
      const bool after_init =
          load_event && after.init_seen && (revealed || (!discovering && before.init_seen));
      if (!after.error) {
        FUZZ_CHECK(within_document || after_init);
      } else {
        FUZZ_CHECK(after_init || canceled_failure);
      }
    }
    if (revealed) held.clear();
  }
}

}  // namespace
}  // namespace vorrin::testkit

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vorrin::testkit::Bytes in(data, size);
  vorrin::testkit::run(in);
  return 0;
}
