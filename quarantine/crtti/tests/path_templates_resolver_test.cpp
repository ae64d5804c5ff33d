/*
 * Checks how path templates are filled in: each case in a table gets a resolver of its own, and a
 * second test fills one from a host config's enumeration callback. Together the cases pin one pass
 * over the keys in byte order, after which a brace left in the text fails the resolution.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "quarantine/crtti/path_templates_resolver.h"

namespace {

// The templates are a vector, not a map, so that a case can add one name twice.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> templates;
    std::string pathTemplate;
    std::string resolved;  // empty: resolution fails
};

// "{logdir}" becomes "{topdir}/logs" and then "/top/logs", as topdir sorts after logdir.
// "{base}/logs" stays unresolved, because base has had its turn before logdir brings it in.
TEST(PathTemplatesResolverTest, ResolvesKeysInKeyOrder) {
    const Case cases[] = {
        {"plain", {{"logdir", "/var/log"}}, "{logdir}/q.txt", "/var/log/q.txt"},
        {"every occurrence", {{"a", "x"}}, "{a}/{a}{a}", "x/xx"},
        {"a repeated name overwrites", {{"a", "first"}, {"a", "second"}}, "{a}", "second"},
        {"no template used", {{"a", "x"}}, "/plain/path", "/plain/path"},
        {"a value naming a later key",
         {{"logdir", "{topdir}/logs"}, {"topdir", "/top"}},
         "{logdir}",
         "/top/logs"},
        {"a value naming an earlier key", {{"base", "/b"}, {"logdir", "{base}/logs"}}, "{logdir}", ""},
        {"a value naming its own key", {{"a", "<{a}>"}}, "{a}", ""},
        {"an unknown key", {{"a", "x"}}, "{b}/f", ""},
        {"a lone closing brace", {}, "/a}", ""},
        {"a lone opening brace", {}, "/a{", ""},
        {"an empty value", {{"a", ""}}, "{a}/f", "/f"},
        {"keys compare as bytes", {{"B", "{a}"}, {"a", "low"}}, "{B}", "low"},
    };
    for (const Case& c : cases) {
        Quarantine::PathTemplatesResolver resolver;
        for (const auto& [name, value] : c.templates) {
            resolver.Add(name, value);
        }
        if (!c.resolved.empty()) {
            EXPECT_EQ(resolver.Resolve(c.pathTemplate), c.resolved) << c.name;
            continue;
        }
        try {
            resolver.Resolve(c.pathTemplate);
            ADD_FAILURE() << c.name << ": resolved";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.ToCompactString(), "Can't resolve file path: " + c.pathTemplate) << c.name;
        }
    }
}

TEST(PathTemplatesResolverTest, TakesTheHostTemplatesAsBracedKeys) {
    _CrttiConfig config{};
    // The entries with a null name or a null value have to be skipped, and the second rootdir
    // replaces the first.
    config.enumerate_path_templates = [](_CrttiConfig*, _CrttiPathTemplateCallback callback, void* context) {
        callback("rootdir", "/r", context);
        callback(nullptr, "/ignored", context);
        callback("topdir", nullptr, context);
        callback("rootdir", "/root", context);
    };
    const auto resolver = Quarantine::PathTemplatesResolver::FromHostConfig(config);
    const std::map<std::string, std::string> expected = {{"{rootdir}", "/root"}};
    EXPECT_EQ(resolver.Templates(), expected);
}

}  // namespace
