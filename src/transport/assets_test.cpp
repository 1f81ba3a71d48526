/*
 * Checks the Brotli helpers and the embedded asset table: a long run of one letter must shrink
 * below 1000 bytes and decode back exactly, half a stream must fail to decode, and "/" must
 * resolve to the entry page, whose decoded HTML holds a title.
 */
#include "transport/assets.h"

#include <gtest/gtest.h>

TEST(Assets, BrotliRoundTripAndAcceptEncoding) {
    const std::string text(100000, 'm');
    auto compressed = transport::brotli_encode(text);
    EXPECT_LT(compressed.size(), 1000u);
    auto decoded = transport::brotli_decode(std::as_bytes(std::span(compressed)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, text);
    auto broken = compressed.substr(0, compressed.size() / 2);
    EXPECT_FALSE(transport::brotli_decode(std::as_bytes(std::span(broken))));

    EXPECT_TRUE(transport::accepts_brotli("gzip, deflate, br"));
    EXPECT_TRUE(transport::accepts_brotli("br;q=0.5"));
    EXPECT_FALSE(transport::accepts_brotli("br;q=0"));
    // The coding must be exactly br with a nonzero q: "brotli" is another token, and q=0 means
    // refused.
    EXPECT_FALSE(transport::accepts_brotli("gzip, brotli"));
    EXPECT_FALSE(transport::accepts_brotli(""));
}

TEST(Assets, EmbeddedTableHasTheEntryPage) {
    const auto& table = transport::AssetTable::embedded();
    auto index = table.find("/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->path, "/index.html");
    auto html = transport::brotli_decode(index->brotli);
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("<title>"), std::string::npos);
}
