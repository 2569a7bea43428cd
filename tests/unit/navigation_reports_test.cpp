/*
 * Replays scripted engine steps through NumberedNavigationReports and compares the page-load
 * events it hands to its callback. Every row gets a fresh object, so nothing carries over between
 * rows. A switch turns each step into a call of starting, content_loading, became_download or
 * completed, and the callback records event and address as one text. The navigation's number ties
 * these calls together, except for a download, which is known by its address alone.
 */
#include "host/navigation_reports.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvanta {
namespace {

// Gives the words the expected events are written in. The switch has no default, so a compiler can
// warn when an enumerator is added; "?" is left for a value outside the enumeration.
std::string name(PageLoadEvent event) {
    switch (event) {
    case PageLoadEvent::Started:
        return "started";
    case PageLoadEvent::Redirected:
        return "redirected";
    case PageLoadEvent::Committed:
        return "committed";
    case PageLoadEvent::Failed:
        return "failed";
    case PageLoadEvent::ErrorShown:
        return "error-shown";
    case PageLoadEvent::Abandoned:
        return "abandoned";
    case PageLoadEvent::Finished:
        return "finished";
    }
    return "?";
}

// What the engine reports, step by step, and the page-load events that must come of it.
struct Step {
    // The kind picks the call made for the step. Download is the one kind whose id goes unused,
    // because became_download takes only an address.
    enum Kind { Start, Redirect, Content, ErrorPage, Download, Done, Cancelled, Failed } kind;
    std::uint64_t id;
    // The address the engine gives at this step. At an end it can still be the old page's: a load
    // of `next` that fails with `app` is nevertheless reported under `next`.
    std::string uri;
    bool allowed = true;
};

TEST(NumberedNavigationReports, GiveEveryEngineTheSameMeaningOfALoad) {
    const std::string app = "https://pos.example.test/home";
    const std::string next = "https://pos.example.test/next";
    const std::string away = "https://elsewhere.example.test/";
    // The order of events counts, and an empty list means that the callback must not be called at
    // all.
    struct Row {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> events;
    };
    // What a navigation's end adds before "finished" depends on what came earlier. After a
    // document or an error page, nothing more is added. Without either, a failure gives
    // "error-shown", unless a download was marked, which gives "abandoned"; a success also gives
    // "abandoned". A cancel gives "abandoned" only after a refused redirect, and otherwise just
    // "finished". A navigation that was refused at its start, or replaced by a newer one, ends
    // without any event.
    const Row rows[] = {
        {"a page that loads",
         {{Step::Start, 1, app}, {Step::Content, 1, app}, {Step::Done, 1, app}},
         {"started " + app, "committed " + app, "finished " + app}},
        {"refused at its start: it never began",
         {{Step::Start, 1, away, false}, {Step::Cancelled, 1, app}},
         {}},
        {"a redirect the policy allows",
         {{Step::Start, 1, app},
          {Step::Redirect, 1, next},
          {Step::Content, 1, next},
          {Step::Done, 1, next}},
         {"started " + app, "redirected " + next, "committed " + next, "finished " + next}},
        {"a redirect the policy refuses: abandoned under its address",
         {{Step::Start, 1, app}, {Step::Redirect, 1, away, false}, {Step::Cancelled, 1, app}},
         {"started " + app, "abandoned " + app, "finished " + app}},
        {"the engine's error page is no document, but the old one is gone",
         {{Step::Start, 1, app}, {Step::ErrorPage, 1, app}, {Step::Failed, 1, app}},
         {"started " + app, "error-shown " + app, "finished " + app}},
        {"a failure without the error page: the engine's blank page replaced the old one",
         {{Step::Start, 1, next}, {Step::Failed, 1, app}},
         {"started " + next, "error-shown " + next, "finished " + next}},
        {"a download ends as a failure and leaves the old document",
         {{Step::Start, 1, next}, {Step::Download, 1, next}, {Step::Failed, 1, app}},
         {"started " + next, "abandoned " + next, "finished " + next}},
        {"a download of another address is not this navigation's",
         {{Step::Start, 1, next}, {Step::Download, 1, away}, {Step::Failed, 1, app}},
         {"started " + next, "error-shown " + next, "finished " + next}},
        {"a download after a redirect",
         {{Step::Start, 1, app},
          {Step::Redirect, 1, next},
          {Step::Download, 1, next},
          {Step::Failed, 1, next}},
         {"started " + app, "redirected " + next, "abandoned " + next, "finished " + next}},
        {"a download's mark is the navigation's own",
         {{Step::Start, 1, next},
          {Step::Download, 1, next},
          {Step::Failed, 1, app},
          {Step::Start, 2, next},
          {Step::Failed, 2, app}},
         {"started " + next, "abandoned " + next, "finished " + next, "started " + next,
          "error-shown " + next, "finished " + next}},
        {"replaced by a newer navigation: the newer one tells",
         {{Step::Start, 1, app},
          {Step::Start, 2, next},
          {Step::Cancelled, 1, app},
          {Step::Content, 2, next},
          {Step::Done, 2, next}},
         {"started " + app, "started " + next, "committed " + next, "finished " + next}},
        {"ended without a document of its own (an answer without content)",
         {{Step::Start, 1, next}, {Step::Done, 1, app}},
         {"started " + next, "abandoned " + next, "finished " + next}},
        {"stopped before its document, not by the policy: it only ends",
         {{Step::Start, 1, app}, {Step::Cancelled, 1, app}},
         {"started " + app, "finished " + app}},
        {"a newer navigation refused at its start leaves the running one to end by itself",
         {{Step::Start, 1, app}, {Step::Start, 2, away, false}, {Step::Cancelled, 1, app}},
         {"started " + app, "finished " + app}},
        {"a document whose navigation was never announced",
         {{Step::Content, 7, next}, {Step::Done, 7, next}},
         {"committed " + next, "finished " + next}},
        {"a completion told twice counts once",
         {{Step::Start, 1, app},
          {Step::Content, 1, app},
          {Step::Done, 1, app},
          {Step::Done, 1, app}},
         {"started " + app, "committed " + app, "finished " + app}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> events;
        // The callback keeps a reference to `events`, so the vector is declared first and outlives
        // the object. It is compared right after the last step, so events have to be delivered
        // within the calls themselves.
        NumberedNavigationReports reports([&](PageLoadEvent event, const std::string& uri) {
            events.push_back(name(event) + " " + uri);
        });
        for (const Step& step : row.steps) {
            switch (step.kind) {
            case Step::Start:
                // The third argument tells a first start (false) from a redirect (true); a
                // redirect comes with the number of the navigation it continues.
                reports.starting(step.id, step.uri, false, step.allowed);
                break;
            case Step::Redirect:
                reports.starting(step.id, step.uri, true, step.allowed);
                break;
            case Step::Content:
                // The second argument says whether the content is the engine's error page. With
                // false it counts as the navigation's document and gives "committed".
                reports.content_loading(step.id, false, step.uri);
                break;
            case Step::ErrorPage:
                reports.content_loading(step.id, true, step.uri);
                break;
            case Step::Download:
                // The address has to match where the navigation stands now: after a redirect from
                // `app` to `next`, a download of `next` counts, while one of `away` leaves the
                // failure an "error-shown".
                reports.became_download(step.uri);
                break;
            case Step::Done:
                // The two flags are success and cancellation. With both false, as for Failed
                // below, the load broke off by itself.
                reports.completed(step.id, true, false, step.uri);
                break;
            case Step::Cancelled:
                reports.completed(step.id, false, true, step.uri);
                break;
            case Step::Failed:
                reports.completed(step.id, false, false, step.uri);
                break;
            }
        }
        EXPECT_EQ(events, row.events) << row.what;
    }
}

} // namespace
} // namespace corvanta
