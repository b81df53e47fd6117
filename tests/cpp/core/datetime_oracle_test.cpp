// Zone offsets, wall-clock fields, display text and wall-clock resolution against a table written
// by Python's datetime/zoneinfo (data/gen_datetime_oracle.py): random instants over the whole
// 64-bit range and instants and wall-clock times around daylight-saving changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/datetime.h"

namespace sarnel {
namespace {

TzSpec zone_of(const std::string& name) {
    // The table's word for a timestamp without a zone is caught here; every other name goes
    // through the zone parser.
    if (name == "naive") return TzSpec::naive();
    return tz::parse_zone(name).value();
}

TEST(DatetimeOracle, AgreesWithPythonZoneinfo) {
    // Built from the source path compiled in, so the data directory must still exist there when
    // the test runs.
    const auto path = std::filesystem::path(__FILE__).parent_path() / "data" / "datetime_oracle.txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string line;
    int forward = 0, local = 0, failures = 0;
    // Stops after 20 mismatches to keep a broad breakage readable; the row counts below may then
    // fail too.
    while (std::getline(in, line) && failures < 20) {
        std::istringstream ss(line);
        std::string kind, name;
        ss >> kind >> name;
        const TzSpec z = zone_of(name);
        if (kind == "F") {
            std::int64_t ns, y, mo, d, h, mi, s;
            std::int32_t off;
            std::string text;
            ss >> ns >> y >> mo >> d >> h >> mi >> s >> off >> text;
            // Extraction with >> ends at whitespace, so the table stores the display text with
            // underscores for spaces.
            std::replace(text.begin(), text.end(), '_', ' ');
            const CivilFields expected{y, mo, d, h, mi, s};
            const bool ok = datetime::civil_fields(ns, z) == expected && z.offset_at(ns) == off &&
                            datetime::format_timestamp(ns, z) == text;
            if (!ok) {
                ++failures;
                ADD_FAILURE() << line << " -> " << datetime::format_timestamp(ns, z) << " offset "
                              << z.offset_at(ns);
            }
            // Mismatched rows count too, since this tracks coverage.
            ++forward;
        } else {
            std::int64_t y, mo, d, h, mi, s;
            std::string expected;
            ss >> y >> mo >> d >> h >> mi >> s >> expected;
            auto got = z.local_to_utc_ns(static_cast<std::int32_t>(y), mo, d, h, mi, s);
            // The table holds epoch seconds or "none" when no instant results: 1704067200000000000
            // ns compares as "1704067200".
            const std::string text = got ? std::to_string(*got / 1'000'000'000) : "none";
            if (text != expected) {
                ++failures;
                ADD_FAILURE() << line << " -> " << text;
            }
            ++local;
        }
    }
    // An empty or truncated table would yield no mismatches and pass without these minimums.
    EXPECT_GT(forward, 2000);
    EXPECT_GT(local, 1000);
}

}  // namespace
}  // namespace sarnel
