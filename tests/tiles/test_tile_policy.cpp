// The tile policy's parts that the map's tests against a real server reach
// only in part: every HTTP date form, freshness from each kind of header,
// back-off, the wish list through view changes, the view's tiles at the
// world's edges.
#include "loomkit/tile_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace loomkit::tiles;

const double kNov6 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(HttpDates, TheThreeFormsOfRfc9110) {
    EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), kNov6);
    EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), kNov6);
    EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), kNov6);
    EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    EXPECT_EQ(parse_http_date("Tue, 29 Feb 2028 23:59:59 GMT"), 1835481599);
    for (const char* bad : {"", "0", "-1", "tomorrow", "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 GMT",
                            "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:00:00 GMT"})
        EXPECT_FALSE(parse_http_date(bad)) << bad;
}

TEST(Freshness, FromEachKindOfHeader) {
    const double now = 1700000000;
    auto fresh_for = [&](HttpHeaders headers) { return freshness_of(headers, now).fresh_until - now; };
    EXPECT_EQ(fresh_for({"max-age=600", "", "", "", "", "", ""}), 600);
    EXPECT_EQ(fresh_for({"public, MAX-AGE=\"600\"", "", "", "", "", "", ""}), 600);
    EXPECT_EQ(fresh_for({"max-age=600", "", "", "100", "", "", ""}), 500);          // Age counts
    EXPECT_EQ(fresh_for({"max-age=600", "", "", "700", "", "", ""}), 0);
    EXPECT_EQ(fresh_for({"max-age=soon", "", "", "", "", "", ""}), 0);              // malformed: stale
    EXPECT_EQ(fresh_for({"max-age=600", "Thu, 01 Jan 2099 00:00:00 GMT", "", "", "", "", ""}), 600);  // wins
    // Expires against the server's Date; its age since that Date counts.
    EXPECT_EQ(fresh_for({"", "Tue, 14 Nov 2023 23:13:20 GMT", "Tue, 14 Nov 2023 22:13:20 GMT", "", "", "", ""}),
              3600);
    EXPECT_EQ(fresh_for({"", "Tue, 14 Nov 2023 22:14:20 GMT", "Tue, 14 Nov 2023 22:03:20 GMT", "", "", "", ""}), 60);
    EXPECT_EQ(fresh_for({"", "0", "", "", "", "", ""}), 0);
    // Nothing said: a tenth of the time since the last change, at most a week; else a day.
    EXPECT_EQ(fresh_for({"", "", "Tue, 14 Nov 2023 22:13:20 GMT", "", "Sun, 05 Nov 2023 22:13:20 GMT", "", ""}),
              0.9 * 86400);
    EXPECT_EQ(fresh_for({"", "", "", "", "Thu, 01 Jan 1970 00:00:00 GMT", "", ""}), 7 * 86400);
    EXPECT_EQ(fresh_for({"", "", "", "", "", "", ""}), 86400);
    Freshness no_store = freshness_of({"private, no-store", "", "", "", "", "", ""}, now);
    EXPECT_FALSE(no_store.storable);
    Freshness no_cache = freshness_of({"no-cache, max-age=600", "", "", "", "", "", ""}, now);
    EXPECT_TRUE(no_cache.storable);
    EXPECT_EQ(no_cache.fresh_until, now);
}

TEST(Answers, WhatEachStatusMeans) {
    EXPECT_EQ(verdict_of(200), Verdict::Tile);
    EXPECT_EQ(verdict_of(304), Verdict::Unchanged);
    for (int status : {401, 403, 408, 429, 500, 502, 503, 504}) EXPECT_EQ(verdict_of(status), Verdict::SlowDown);
    for (int status : {204, 400, 404, 410}) EXPECT_EQ(verdict_of(status), Verdict::Missing);
    EXPECT_EQ(retry_after_of("120", 0), 120);
    EXPECT_EQ(retry_after_of("Sun, 06 Nov 1994 08:50:37 GMT", kNov6), 60);
    EXPECT_EQ(retry_after_of("Sun, 06 Nov 1994 08:48:37 GMT", kNov6), 0);
    EXPECT_FALSE(retry_after_of("", 0));
    EXPECT_FALSE(retry_after_of("-5", 0));
}

TEST(Backoff, DoublesUpToTwoMinutesAndHonoursRetryAfter) {
    ServerHealth health;
    EXPECT_TRUE(health.may_ask(0));
    EXPECT_EQ(health.request_limit(2), 2);
    std::vector<double> waits;
    for (int i = 0; i < 10; ++i) {
        double now = health.retry_at();
        health.slow_down(now, std::nullopt);
        waits.push_back(health.retry_at() - now);
    }
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4, 8, 16, 32, 64, 120, 120, 120}));
    EXPECT_EQ(health.request_limit(2), 1);  // one probe at a time
    EXPECT_FALSE(health.may_ask(health.retry_at() - 0.5));
    health.answered();
    EXPECT_EQ(health.request_limit(2), 2);

    ServerHealth told;
    told.slow_down(100, 30.0);
    EXPECT_EQ(told.retry_at(), 130);
    told.slow_down(100, 1e9);  // at most an hour
    EXPECT_EQ(told.retry_at(), 3700);
}

TEST(Addresses, TemplatesAndTheirServers) {
    const std::string osm = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
    EXPECT_TRUE(is_url_template(osm));
    EXPECT_EQ(tile_url(osm, {7, 106, 55}), "https://tile.openstreetmap.org/7/106/55.png");
    EXPECT_EQ(tile_url("http://h/{z}/{x}/{y}?k={x}", {1, 2, 3}), "http://h/1/2/3?k=2");
    EXPECT_EQ(server_of("HTTP://user:secret@Tiles.Example:8080/{z}/{x}/{y}"), "http://tiles.example:8080");
    EXPECT_EQ(host_of("https://user:secret@tiles.example/{z}/{x}/{y}"), "tiles.example");
    for (const char* bad : {"tile.openstreetmap.org/{z}/{x}/{y}.png", "ftp://h/{z}/{x}/{y}", "https:///{z}/{x}/{y}",
                            "https://h/{z}/{x}.png", "file:///tiles/{z}/{x}/{y}.png",
                            // Placeholders the map never fills in: no tile would ever load.
                            "https://{s}.tile.opentopomap.org/{z}/{x}/{y}.png", "https://h/{z}/{x}/{y}.png?key={key}"})
        EXPECT_FALSE(is_url_template(bad)) << bad;
    EXPECT_TRUE(is_openstreetmap(osm));
    EXPECT_TRUE(is_openstreetmap("https://a.tile.openstreetmap.org:443/{z}/{x}/{y}.png"));
    EXPECT_FALSE(is_openstreetmap("https://openstreetmap.org.example/{z}/{x}/{y}.png"));
    EXPECT_FALSE(is_openstreetmap("https://notopenstreetmap.org/{z}/{x}/{y}.png"));
    EXPECT_EQ(tms_row({0, 0, 0}), 0);
    EXPECT_EQ(tms_row({3, 5, 1}), 6);
}

TEST(View, TilesInsideTheWorldNearestTheCentreFirst) {
    std::vector<TileKey> keys = visible_tiles(7, 104.6, 53.5, 107.5, 55.9);
    ASSERT_EQ(keys.size(), 4u * 3u);
    EXPECT_EQ(keys.front(), (TileKey{7, 106, 54}));  // the centre is (106.05, 54.7)
    for (const TileKey& key : keys) EXPECT_TRUE(key.x >= 0 && key.y >= 0 && key.x < 128 && key.y < 128);
    // At the world's edges only what exists.
    EXPECT_EQ(visible_tiles(1, -0.5, -0.5, 2.5, 2.5).size(), 4u);
    EXPECT_TRUE(visible_tiles(31, 0, 0, 1, 1).empty());
    EXPECT_TRUE(visible_tiles(3, 0, 0, 1.0 / 0.0, 1).empty());
}

TEST(Queue, LookUpsFirstThenFetchesWithinTheLimit) {
    TileQueue queue(2);
    ServerHealth health;
    TileKey a{5, 1, 1}, b{5, 2, 1}, c{5, 3, 1};
    queue.want({a, b, c});
    for (TileKey key : {a, b, c}) {
        auto job = queue.next(health, 0);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->key, key);
        EXPECT_EQ(job->step, Step::LookUp);
    }
    queue.needs_fetch(a, {"\"a\"", ""});
    queue.needs_fetch(b, {});
    queue.needs_fetch(c, {});
    auto first = queue.next(health, 0), second = queue.next(health, 0);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->step, Step::Fetch);
    EXPECT_EQ(first->validators.etag, "\"a\"");
    EXPECT_FALSE(queue.next(health, 0));  // two in flight
    EXPECT_EQ(queue.runnable(health, 0), 0u);

    // The view moves on: a and b, under way, are kept off the list; c goes.
    TileKey d{5, 4, 1};
    queue.want({d});
    EXPECT_EQ(queue.next(health, 0)->key, d);
    queue.done(a);
    queue.retry_later(b);  // not wanted any more: dropped
    queue.needs_fetch(d, {});
    EXPECT_EQ(queue.next(health, 0)->key, d);

    // A refusing server: its tiles wait, one probe at a time.
    health.slow_down(0, std::nullopt);
    queue.retry_later(d);
    EXPECT_TRUE(queue.waiting_for_server());
    EXPECT_FALSE(queue.next(health, 0.5));
    EXPECT_EQ(queue.next(health, 1.0)->key, d);
    queue.done(d);
    EXPECT_TRUE(queue.idle());
}

TEST(CacheBound, TrimsToNinetyPercent) {
    EXPECT_EQ(bytes_to_free(900, 1000), 0);
    EXPECT_EQ(bytes_to_free(1000, 1000), 0);
    EXPECT_EQ(bytes_to_free(1200, 1000), 300);
    EXPECT_EQ(bytes_to_free(5000, 0), 0);
    EXPECT_FALSE(worth_touching(1000, 1000 + 3599));
    EXPECT_TRUE(worth_touching(1000, 1000 + 3600));
}

}  // namespace
