// Per-class property records, read once from the declared properties' attribute texts, and the
// class hooks that refine them.

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_map>

#include "MMModelClassInfo.h"

#include <model_mapping/MMValueTransformer.h>
#include <platform_foundation/NSStringCase.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

// These defaults are installed on MMModel at class load: no key mapper, no optional or ignored
// properties, and no array protocol. The setters below replace them on a single class.
NS_CLASS_LOAD(MMModel) {
    cls.addClassMethod("keyMapper", makeClassImp<MMModel::KeyMapperHook>([](ObjCClass&) { return MMKeyMapperPtr(); }));
    cls.addClassMethod("propertyIsOptional:",
                       makeClassImp<MMModel::PropertyTest>([](ObjCClass&, const std::string&) { return false; }));
    cls.addClassMethod("propertyIsIgnored:",
                       makeClassImp<MMModel::PropertyTest>([](ObjCClass&, const std::string&) { return false; }));
    cls.addClassMethod("protocolForArrayProperty:",
                       makeClassImp<MMModel::ProtocolForArrayHook>(
                           [](ObjCClass&, const std::string&) { return std::optional<std::string>(); }));
    // The default derives the class from protocolForArrayProperty: on the same class c, so a
    // replaced protocol hook is honoured. No answer or an unknown name gives null.
    cls.addClassMethod("classForCollectionProperty:",
                       makeClassImp<MMModel::ClassForCollectionHook>([](ObjCClass& c, const std::string& name) {
                           auto protocol = invokeClassMethod<MMModel::ProtocolForArrayHook>(
                               c, "protocolForArrayProperty:", name);
                           return protocol ? NSClassFromString(*protocol) : nullptr;
                       }));
}

// Property records are built once per class and the key mapper is kept once one is answered. A
// hook set after the class's first inspection, or after a mapper was answered, is not consulted.
void MMModel::setKeyMapperHook(ObjCClass& cls, std::function<MMKeyMapperPtr()> hook) {
    cls.replaceClassMethod("keyMapper", makeClassImp<KeyMapperHook>([hook](ObjCClass&) { return hook(); }));
}

void MMModel::setPropertyIsOptionalHook(ObjCClass& cls, std::function<bool(const std::string&)> hook) {
    cls.replaceClassMethod("propertyIsOptional:",
                           makeClassImp<PropertyTest>([hook](ObjCClass&, const std::string& n) { return hook(n); }));
}

void MMModel::setPropertyIsIgnoredHook(ObjCClass& cls, std::function<bool(const std::string&)> hook) {
    cls.replaceClassMethod("propertyIsIgnored:",
                           makeClassImp<PropertyTest>([hook](ObjCClass&, const std::string& n) { return hook(n); }));
}

void MMModel::setProtocolForArrayPropertyHook(ObjCClass& cls,
                                              std::function<std::optional<std::string>(const std::string&)> hook) {
    cls.replaceClassMethod("protocolForArrayProperty:", makeClassImp<ProtocolForArrayHook>(
                                                            [hook](ObjCClass&, const std::string& n) { return hook(n); }));
}

void MMModel::setClassForCollectionPropertyHook(ObjCClass& cls, std::function<ObjCClass*(const std::string&)> hook) {
    cls.replaceClassMethod("classForCollectionProperty:", makeClassImp<ClassForCollectionHook>(
                                                              [hook](ObjCClass&, const std::string& n) { return hook(n); }));
}

// A null class answers false.
bool MMModel::isMMModelSubClass(const ObjCClass* cls) {
    return cls && cls->isSubclassOfClass(&MMModel::classObject());
}

namespace mm_detail {

// Values of these classes pass to JSON unchanged. The list also drives the custom setter search,
// where mutable and immutable names resolve to one family.
const std::vector<std::string>& allowedJSONTypes() {
    static const std::vector<std::string> types = {"NSString", "NSNumber", "NSDecimalNumber",
                                                   "NSArray", "NSDictionary", "NSNull",
                                                   "NSMutableString", "NSMutableArray", "NSMutableDictionary"};
    return types;
}

namespace {

// These are the primitive names accepted once a type code is looked up in the transformer's table.
// "Block" passes here, but inspect drops such properties.
const std::set<std::string>& allowedPrimitiveTypes() {
    static const std::set<std::string> names = {
        "BOOL", "float", "int", "long", "double", "short", "unsigned int", "usigned long", "long long",
        "unsigned long long", "unsigned short", "char", "unsigned char", "NSInteger", "NSUInteger", "Block"};
    return names;
}

struct Parsed {
    // Set by an <Ignore> marker; inspect then drops the property after its hooks have run.
    bool ignored = false;
    std::string typeName;  // class name, struct name or primitive table name
};

// Reads the type part of an attribute text ("T@\"NSArray<Item><Optional>\",&,N,V_items") into
// the record; the index property name is reported through indexName.
Parsed parseType(ObjCClass& cls, const std::string& attributes, MMModelClassProperty& p,
                 std::optional<std::string>& indexName) {
    Parsed out;
    // The type follows the first 'T'. In "T@\"NSArray<Item><Optional>\",&,N,V_items" the class
    // name is "NSArray", and then the markers "Item" and "Optional" are read.
    std::size_t t = attributes.find('T');
    std::string rest = t == std::string::npos ? std::string() : attributes.substr(t + 1);
    if (rest.size() >= 2 && rest[0] == '@' && rest[1] == '"') {
        std::size_t i = 2;
        std::size_t end = rest.find_first_of("\"<", i);
        if (end == std::string::npos) end = rest.size();
        std::string className = rest.substr(i, end - i);
        i = end;
        // An empty class name, as in "@\"\"", leaves the type null.
        p.type = className.empty() ? nullptr : ObjCClass::named(className);
        // Mutability comes only from "Mutable" appearing in the class name, so NSMutableArray sets
        // it.
        p.isMutable = className.find("Mutable") != std::string::npos;
        const auto& allowed = allowedJSONTypes();
        // A property counts as a standard JSON type only when its class resolved and is listed.
        p.isStandardJSONType = p.type && std::find(allowed.begin(), allowed.end(), className) != allowed.end();
        out.typeName = className;
        // Each <...> group is one marker. A '<' without a closing '>' stops the scan.
        while (i < rest.size() && rest[i] == '<') {
            std::size_t close = rest.find('>', i);
            if (close == std::string::npos) break;
            std::string protocol = rest.substr(i + 1, close - i - 1);
            i = close + 1;
            // A dropped property takes no further markers: an Index behind Ignore names nothing.
            if (out.ignored) continue;
            if (protocol == "Optional") p.isOptional = true;
            else if (protocol == "Index") {
                p.isIndex = true;
                indexName = p.name;
            } else if (protocol == "Ignore") out.ignored = true;
            else p.protocol = protocol;
        }
        // Every object type with a class name or any marker returns here. Only a bare "@\"\""
        // falls through.
        if (!className.empty() || p.protocol || p.isOptional || p.isIndex || out.ignored) return out;
        // "@\"\"" without protocols is an untyped reference: refused below like "@".
        rest = "@";
    }
    if (!rest.empty() && rest[0] == '{') {
        std::size_t i = 1;
        while (i < rest.size() && std::isalnum(static_cast<unsigned char>(rest[i]))) ++i;
        p.structName = rest.substr(1, i - 1);
        out.typeName = *p.structName;
        return out;
    }
    // The primitive code is the text before the first comma. An unknown code, or one whose name is
    // not allowed, throws and stops the whole inspection.
    std::string code = rest.substr(0, rest.find(','));
    const auto& names = MMValueTransformer::shared().primitivesNames();
    auto it = names.find(code);
    if (it == names.end() || !allowedPrimitiveTypes().count(it->second)) {
        throw NSException("MMModelProperty type not allowed",
                          "Property type of " + cls.name() + "." + p.name + " is not supported by MMModel.");
    }
    p.primitiveName = it->second;
    out.typeName = it->second;
    return out;
}

// The name with its first character upper-cased: that character's whole UTF-8 sequence takes
// its full upper-case form, so a name beginning beyond ASCII is capitalised too.
std::string capitalised(const std::string& name) {
    // An empty name is returned unchanged.
    if (name.empty()) return name;
    const auto lead = static_cast<unsigned char>(name[0]);
    // The length comes from the UTF-8 lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A stray continuation byte counts as 1. For "é", the lead byte 0xC3 shifted
    // right by 5 is 6, so 2 bytes are upper-cased.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // A sequence cut short at the end of the name is clamped to the bytes present.
    length = std::min(length, name.size());
    return NSString::uppercaseString(std::string_view(name).substr(0, length)) + name.substr(length);
}

void findCustomAccessors(ObjCClass& cls, MMModelClassProperty& p) {
    // For "items" the lookups are "JSONObjectForItems", "setItemsWithJSONObject:" and one
    // "setItemsWith<Family>:" per family.
    const std::string name = capitalised(p.name);
    std::string getter = "JSONObjectFor" + name;
    if (class_respondsToSelector(&cls, getter)) p.customGetter = getter;
    std::string generic = "set" + name + "WithJSONObject:";
    if (class_respondsToSelector(&cls, generic)) p.customSetters["generic"] = generic;
    for (const auto& type : allowedJSONTypes()) {
        std::string family = MMValueTransformer::classByResolvingClusterClasses(type);
        // The selector depends only on the family, so a family shared by several listed classes is
        // looked up once.
        if (p.customSetters.count(family)) continue;
        std::string selector = "set" + name + "With" + family + ":";
        if (class_respondsToSelector(&cls, selector)) p.customSetters[family] = selector;
    }
}

std::unique_ptr<MMModel::ClassInfo> inspect(ObjCClass& cls) {
    auto info = std::make_unique<MMModel::ClassInfo>();
    ObjCClass* base = &MMModel::classObject();
    std::set<std::string> seen;
    // The walk runs from the class up to MMModel, which is excluded, so a subclass's properties
    // come before its superclasses'.
    for (ObjCClass* c = &cls; c && c != base; c = c->superclass()) {
        for (const ObjCProperty* prop : class_copyPropertyList(c)) {
            auto p = std::make_shared<MMModelClassProperty>();
            p->name = property_getName(prop);
            p->property = prop;
            std::string attributes = property_getAttributes(prop);
            bool readOnly = false;
            // The attribute text is split on commas, and an element equal to "R" marks the
            // property read-only. Using <= also checks the element after the last comma. Read-only
            // properties are skipped before parsing, so their types never throw.
            for (std::size_t start = 0; start <= attributes.size();) {
                std::size_t comma = attributes.find(',', start);
                if (comma == std::string::npos) comma = attributes.size();
                if (attributes.compare(start, comma - start, "R") == 0) readOnly = true;
                start = comma + 1;
            }
            if (readOnly) continue;
            // parseType writes the index name into info before the ignore hook and the duplicate
            // check run. The last Index marker met on the walk therefore sets it, and superclasses
            // are met later.
            Parsed parsed = parseType(cls, attributes, *p, info->indexPropertyName);
            // The hooks are asked on the inspected class, even for inherited properties. Optional
            // comes from either the marker or the hook.
            if (invokeClassMethod<MMModel::PropertyTest>(cls, "propertyIsOptional:", p->name)) p->isOptional = true;
            if (invokeClassMethod<MMModel::PropertyTest>(cls, "propertyIsIgnored:", p->name)) continue;
            // A class answered by the collection hook replaces any protocol read from the
            // attribute text.
            if (ObjCClass* element =
                    invokeClassMethod<MMModel::ClassForCollectionHook>(cls, "classForCollectionProperty:", p->name))
                p->protocol = element->name();
            if (parsed.ignored || parsed.typeName == "Block") continue;
            if (!seen.insert(p->name).second) continue;  // a subclass's redeclaration wins
            findCustomAccessors(cls, *p);
            info->properties.push_back(std::move(p));
        }
    }
    // Every property that survives and is not optional is required.
    for (const auto& p : info->properties)
        if (!p->isOptional) info->required.insert(p->name);
    return info;
}

}  // namespace

// A one-entry cache per thread sits in front of a table guarded by a mutex. The table is allocated
// once and never freed, so its records stay valid through static destruction.
const MMModel::ClassInfo& classInfo(ObjCClass& cls) {
    // Records are never dropped, so a thread may keep the last one it looked up.
    thread_local const ObjCClass* lastClass = nullptr;
    thread_local const MMModel::ClassInfo* lastInfo = nullptr;
    if (lastClass == &cls) return *lastInfo;
    static std::mutex mutex;
    static auto* table = new std::unordered_map<const ObjCClass*, std::unique_ptr<MMModel::ClassInfo>>;
    const MMModel::ClassInfo* found = nullptr;
    {
        std::lock_guard lock(mutex);
        auto it = table->find(&cls);
        if (it != table->end()) found = it->second.get();
    }
    if (!found) {
        // Built outside the lock: the class hooks may create models of other classes.
        auto info = inspect(cls);
        std::lock_guard lock(mutex);
        found = table->emplace(&cls, std::move(info)).first->second.get();
    }
    lastClass = &cls;
    lastInfo = found;
    return *found;
}

}  // namespace mm_detail

// This runs under the class's mapperMutex. It sets the output pointers only when they are
// non-null, and hands out the shared keys so a caller keeps a consistent set even if they are
// rebuilt later.
const MMModel::ClassInfo& MMModel::setup(std::shared_ptr<const ImportKeys>* keys, MMKeyMapperPtr* mapper) const {
    ObjCClass& cls = objcClass();
    const ClassInfo& info = mm_detail::classInfo(cls);
    std::lock_guard lock(info.mapperMutex);
    bool changed = false;
    // The hook is asked until it answers a mapper. Later answers would be dropped anyway, so it
    // is not run again for every new model (a hook that builds a mapper would cost one per model).
    if (!info.keyMapper) {
        info.keyMapper = invokeClassMethod<KeyMapperHook>(cls, "keyMapper");
        changed = info.keyMapper != nullptr;
    }
    // The keys are rebuilt when a mapper first appears or when none were built yet. Entry i of
    // names and of plainText belongs to info.properties[i].
    if (changed || !info.classKeys) {
        std::vector<Value> names;
        names.reserve(info.properties.size());
        for (const auto& p : info.properties)
            names.emplace_back(info.keyMapper ? info.keyMapper->convertValue(p->name) : p->name);
        auto keys = std::make_shared<ImportKeys>(std::move(names));
        ObjCClass* text = NSClassFromString("NSString");
        keys->plainText.resize(info.properties.size());
        for (std::size_t i = 0; i < info.properties.size(); ++i) {
            const MMModelClassProperty& p = *info.properties[i];
            // Only an immutable NSString property with no protocol, struct or custom setter counts
            // as plain text; an NSMutableString property does not.
            keys->plainText[i] = p.type == text && p.isStandardJSONType && !p.isMutable && !p.protocol &&
                                 !p.structName && p.customSetters.empty();
        }
        info.classKeys = std::move(keys);
    }
    if (keys) *keys = info.classKeys;
    if (mapper) *mapper = info.keyMapper;
    return info;
}

// Each of these accessors runs setup, so it takes the mapper lock and may call the keyMapper hook.
const std::vector<MMModelClassPropertyPtr>& MMModel::properties() const { return setup().properties; }

const std::set<std::string>& MMModel::requiredPropertyNames() const { return setup().required; }

std::optional<std::string> MMModel::indexPropertyName() const { return setup().indexPropertyName; }

MMKeyMapperPtr MMModel::classKeyMapper() const {
    MMKeyMapperPtr mapper;
    setup(nullptr, &mapper);
    return mapper;
}
