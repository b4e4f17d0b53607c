// Key mappers: dictionaries both ways, snake, title and upper case, and exceptions.

#include <gtest/gtest.h>

#include <model_mapping/MMKeyMapper.h>

namespace {

// Each mapper gives the same key whatever the bool argument, and none has a JSON-to-model block.
// Snake case puts '_' before each capital and lowercases it ("URL" becomes "_u_r_l"). It also puts
// '_' before the first digit of a run ("page2Count" becomes "page_2_count"), but not between a
// digit and a following letter ("A1b" becomes "_a_1b"). Existing underscores are kept ("a_1"
// becomes "a__1"). Capitals and digits outside ASCII count as well.
TEST(KeyMapper, MapsNamesToJSONKeys) {
    struct Case {
        const char* what;
        MMKeyMapperPtr mapper;
        const char* name;
        const char* key;
    };
    const auto snake = MMKeyMapper::mapperForSnakeCase();
    const Case cases[] = {
        {"dictionary", MMKeyMapper::initWithModelToJSONDictionary({{"isSigned", "signed"}}), "isSigned", "signed"},
        {"dictionary, unlisted", MMKeyMapper::initWithModelToJSONDictionary({{"isSigned", "signed"}}), "url", "url"},
        {"reverse dictionary", MMKeyMapper::initWithDictionary({{"signed", "isSigned"}}), "isSigned", "signed"},
        {"reverse dictionary, unlisted", MMKeyMapper::initWithDictionary({{"signed", "isSigned"}}), "name", "name"},
        {"snake", snake, "userName", "user_name"},
        {"snake, capitals", snake, "URL", "_u_r_l"},
        {"snake, inner digits", snake, "page2Count", "page_2_count"},
        {"snake, trailing digits", snake, "item10", "item_10"},
        {"snake, digit after underscore", snake, "a_1", "a__1"},
        {"snake, capitals and digits at the start", snake, "A1b", "_a_1b"},
        {"snake, capitals beyond ASCII", snake, "stra\xC3\x9F" "e\xC3\x84nd", "stra\xC3\x9F" "e_\xC3\xA4nd"},
        {"snake, title-case capital", snake, "a\xC7\x85" "b", "a_\xC7\x86" "b"},
        {"snake, digits of another script", snake, "page\xD9\xA3\xD9\xA4x", "page_\xD9\xA3\xD9\xA4x"},
        {"snake, same mapper by its other name", MMKeyMapper::mapperFromUnderscoreCaseToCamelCase(), "userName",
         "user_name"},
        {"title", MMKeyMapper::mapperForTitleCase(), "name", "Name"},
        {"title, already", MMKeyMapper::mapperForTitleCase(), "Name", "Name"},
        {"title, empty", MMKeyMapper::mapperForTitleCase(), "", ""},
        {"upper", MMKeyMapper::mapperFromUpperCaseToLowerCase(), "name", "NAME"},
        {"model-to-JSON exception", MMKeyMapper::baseMapper(snake, {{"identifier", "id"}}), "identifier", "id"},
        {"model-to-JSON exception, others", MMKeyMapper::baseMapper(snake, {{"identifier", "id"}}), "userName",
         "user_name"},
        {"JSON-to-model exception", MMKeyMapper::mapper(snake, {{"id", "identifier"}}), "identifier", "id"},
        {"JSON-to-model exception, others", MMKeyMapper::mapper(snake, {{"id", "identifier"}}), "userName",
         "user_name"},
        {"block", MMKeyMapper::initWithModelToJSONBlock([](const std::string& n) { return "x_" + n; }), "a", "x_a"},
        {"block pair keeps the model-to-JSON block",
         MMKeyMapper::initWithJSONToModelBlock([](const std::string&) { return std::string("wrong"); },
                                               [](const std::string& n) { return n + "!"; }),
         "a", "a!"},
    };
    // initWithDictionary and mapper take JSON-to-model pairs and apply them inverted.
    // initWithModelToJSONDictionary and baseMapper take pairs in the model-to-JSON direction.
    // Names not listed pass through unchanged or go to the wrapped mapper.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.mapper->convertValue(c.name), c.key);
        EXPECT_EQ(c.mapper->convertValue(c.name, true), c.key);
        EXPECT_EQ(c.mapper->convertValue(c.name, false), c.key);
        // This holds even for the block-pair case, whose JSON-to-model block is not kept.
        EXPECT_FALSE(c.mapper->JSONToModelKeyBlock());
    }
}

// Only the first character changes, and its full upper-case form can be two letters long.
TEST(KeyMapper, TitleCaseUsesTheFullUpperCaseForm) {
    EXPECT_EQ(MMKeyMapper::mapperForTitleCase()->convertValue("\xC3\x9F" "ab"), "SSab");  // sharp s
    EXPECT_EQ(MMKeyMapper::mapperForTitleCase()->convertValue("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
}

// When two keys share a value, the swapped map keeps a single entry. Which key survives is not
// checked.
TEST(KeyMapper, SwapsKeysAndValues) {
    auto swapped = MMKeyMapper::swapKeysAndValuesInDictionary({{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(swapped, (MMKeyMapper::StringMap{{"1", "a"}, {"2", "b"}}));
    EXPECT_EQ(MMKeyMapper::swapKeysAndValuesInDictionary({{"a", "1"}, {"b", "1"}}).size(), 1u);
}

}  // namespace
