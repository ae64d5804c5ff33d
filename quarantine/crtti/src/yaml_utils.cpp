#include "quarantine/crtti/yaml_utils.h"

#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace YamlUtils {

class YamlHolderImpl final : public YamlHolder {
public:
    explicit YamlHolderImpl(YAML::Node root) : root_(std::move(root)) {}

    // A missing key answers false, not true: an undefined node is a different thing from an
    // explicit null.
    bool IsNull(const std::string& section, const std::string& key) override {
        try {
            return Lookup(section, key).IsNull();
        } catch (const std::exception& e) {
            throw Failure("can't check if yaml node '", section, key, "' is null: ", e);
        }
    }

    std::string GetString(const std::string& section, const std::string& key) override {
        try {
            return ScalarText(Lookup(section, key));
        } catch (const std::exception& e) {
            throw Failure("yaml node '", section, key, "' is not a string: ", e);
        }
    }

    std::string GetStringOptional(const std::string& section, const std::string& key) override {
        try {
            YAML::Node node = LookupOptional(section, key);
            // A missing key and an explicit null both give an empty string, so the caller cannot
            // tell them from "". A list or a map at this key still fails.
            return node.IsDefined() && !node.IsNull() ? ScalarText(node) : std::string();
        } catch (const std::exception& e) {
            throw Failure("yaml node '", section, key, "' is not a string: ", e);
        }
    }

    std::vector<uint32_t> GetUint32ArrayOptional(const std::string& section,
                                                 const std::string& key) override {
        try {
            std::vector<uint32_t> values;
            YAML::Node node = LookupOptional(section, key);
            // Only absence gives the empty list. An explicit null is a defined node, so it goes on
            // to the sequence test and fails there.
            if (!node.IsDefined()) {
                return values;
            }
            if (!node.IsSequence()) {
                throw std::runtime_error("node is not a sequence");
            }
            for (const YAML::Node& item : node) {
                // One item that does not convert fails the whole list: "[100, x]" throws and the
                // 100 already read is dropped.
                values.push_back(item.as<uint32_t>());
            }
            return values;
        } catch (const std::exception& e) {
            throw Failure("can't parse yaml node '", section, key, "' as array of integers: ", e);
        }
    }

    bool GetBoolean(const std::string& section, const std::string& key) override {
        try {
            // Besides true and false, yaml-cpp also converts words such as yes, no, on and off.
            return Lookup(section, key).as<bool>();
        } catch (const std::exception& e) {
            throw Failure("yaml node '", section, key, "' is not a boolean flag: ", e);
        }
    }

    uint64_t GetUint64(const std::string& section, const std::string& key) override {
        try {
            return Lookup(section, key).as<uint64_t>();
        } catch (const std::exception& e) {
            throw Failure("yaml node '", section, key, "' is not an unsigned integer: ", e);
        }
    }

    // A number that needs more than 32 bits, such as 4294967296, fails the conversion instead of
    // being cut off.
    uint32_t GetUint32(const std::string& section, const std::string& key) override {
        try {
            return Lookup(section, key).as<uint32_t>();
        } catch (const std::exception& e) {
            throw Failure("yaml node '", section, key, "' is not an unsigned integer: ", e);
        }
    }

private:
    // Mutable indexing on purpose: a missing section or key gives an undefined node
    // instead of an exception, so the readers decide what absence means.
    YAML::Node Lookup(const std::string& section, const std::string& key) { return root_[section][key]; }

    // The key node, or an undefined node when the section itself is missing.
    YAML::Node LookupOptional(const std::string& section, const std::string& key) {
        YAML::Node sectionNode = root_[section];
        // Returning the undefined section node lets the caller use one IsDefined test for a
        // missing section and a missing key.
        return sectionNode.IsDefined() ? sectionNode[key] : sectionNode;
    }

    // The library turns a null into the text "null"; a required string must be a real scalar.
    static std::string ScalarText(const YAML::Node& node) {
        // An undefined node is no scalar either, so this is also where GetString fails for a
        // missing key.
        if (!node.IsScalar()) {
            throw YAML::TypedBadConversion<std::string>(node.Mark());
        }
        return node.Scalar();
    }

    // Returns the exception for the reader to throw. For upload and method the text starts "yaml
    // node 'upload/method' is not a string: ", followed by the cause.
    static std::logic_error Failure(const char* prefix, const std::string& section, const std::string& key,
                                    const char* tail, const std::exception& cause) {
        return std::logic_error(prefix + section + "/" + key + tail + cause.what());
    }

    YAML::Node root_;
};

namespace {

// The setup needs no aliases, and an alias is what turns the document into a graph: one that
// refers to itself has no end, and a few lines of aliases to aliases make billions of visits.
// Refusing them, and nesting deeper than any setup does, keeps the document a small tree.
constexpr int MAX_DEPTH = 32;

class TreeShapeCheck final : public YAML::EventHandler {
public:
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
        throw YAML::ParserException(mark, "aliases are not allowed in this document");
    }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {
        Enter(mark);
    }
    void OnSequenceEnd() override { --depth_; }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
        Enter(mark);
    }
    void OnMapEnd() override { --depth_; }

private:
    void Enter(const YAML::Mark& mark) {
        if (++depth_ > MAX_DEPTH) {
            throw YAML::ParserException(mark, "nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
        }
    }

    int depth_ = 0;
};

void RequireTreeShape(const std::string& text) {
    std::istringstream input(text);
    YAML::Parser parser(input);
    TreeShapeCheck check;
    parser.HandleNextDocument(check);
}

// The library keeps a key written twice and answers with the first; a setup whose second
// section would be ignored is refused instead.
void RequireUniqueKeys(const YAML::Node& node) {
    // Lists are searched as well, because their items may be maps.
    if (node.IsSequence()) {
        for (const YAML::Node& item : node) {
            RequireUniqueKeys(item);
        }
        return;
    }
    if (!node.IsMap()) {
        return;
    }
    // The set belongs to this one map: the same key may appear in two different sections. Keys
    // that are not scalars are not compared.
    std::set<std::string> keys;
    for (const auto& entry : node) {
        if (entry.first.IsScalar() && !keys.insert(entry.first.Scalar()).second) {
            throw std::runtime_error("yaml key '" + entry.first.Scalar() + "' is written twice");
        }
        RequireUniqueKeys(entry.second);
    }
}

}  // namespace

std::unique_ptr<YamlHolder> LoadYaml(const std::string& text) {
    RequireTreeShape(text);
    YAML::Node root = YAML::Load(text);
    RequireUniqueKeys(root);
    return std::make_unique<YamlHolderImpl>(std::move(root));
}

}  // namespace YamlUtils
