/*
 * Turns a parsed JSON nib-format document into live objects and reports every problem as
 * NSInvalidUnarchiveOperationException carrying the file and the JSON path. build makes each
 * object description recursively: class, optional initialiser arguments, id, properties, subviews
 * and constraints. Every object it makes goes into made_, and every id into ids_. Constraints are
 * only queued in constraints_, because their items may name ids that appear later; connect makes
 * them first and then wires outlets and actions, resolving names through objectNamed. So a load
 * runs build for every description, then connect, then awake, which sends awakeFromNib in creation
 * order.
 */
#include "NibLoading.h"

#include <platform_uikit/NSLayoutConstraint.h>
#include <platform_uikit/UIButton.h>
#include <platform_uikit/UIControl.h>
#include <platform_uikit/UITableViewController.h>
#include <platform_uikit/UINib.h>
#include <platform_uikit/UIResponder.h>
#include <platform_uikit/UIView.h>

#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_runtime/AssociatedObjects.h>
#include <platform_runtime/NSError.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace uikit_detail {
namespace {

// Reserved names: build refuses both as ids, objectNamed resolves "owner" to owner_, and
// connectAction treats "firstResponder" as a target found up the responder chain.
constexpr char kOwner[] = "owner";
constexpr char kFirstResponder[] = "firstResponder";

// A "number" excludes booleans, which Value also counts as numbers. Any kind name not listed here
// accepts every value.
bool kindMatches(const Value& v, const std::string& kind) {
    if (kind == "string") return v.isString();
    if (kind == "array") return v.isArray();
    if (kind == "object") return v.isDictionary();
    if (kind == "bool") return v.isBool();
    if (kind == "number") return v.isNumber() && !v.isBool();
    return true;
}

// Built once; an unknown name yields 0, which connectAction treats as an error, so no real event
// may be 0 here.
UIControlEvents eventNamed(const std::string& name) {
    static const std::map<std::string, UIControlEvents> events = {
        {"touchDown", UIControlEventTouchDown},
        {"touchDownRepeat", UIControlEventTouchDownRepeat},
        {"touchUpInside", UIControlEventTouchUpInside},
        {"touchUpOutside", UIControlEventTouchUpOutside},
        {"touchCancel", UIControlEventTouchCancel},
        {"valueChanged", UIControlEventValueChanged},
        {"primaryActionTriggered", UIControlEventPrimaryActionTriggered},
        {"editingDidBegin", UIControlEventEditingDidBegin},
        {"editingChanged", UIControlEventEditingChanged},
        {"editingDidEnd", UIControlEventEditingDidEnd},
    };
    auto it = events.find(name);
    return it == events.end() ? 0 : it->second;
}

}  // namespace

// Returns nullopt when the resource has no path or its bytes cannot be read; a document that is
// present but unusable raises instead. Both raises use "$" as the path, the root of the document.
std::optional<Value> readNibFormatDocument(const NSBundle& bundle, const std::string& name, const std::string& type) {
    auto path = bundle.pathForResource(name, type);
    if (!path) return std::nullopt;
    const auto bytes = NSDataFile::dataWithContentsOfFile(*path);
    if (!bytes) return std::nullopt;
    std::shared_ptr<NSError> error;
    Value document = NSJSONSerialization::JSONObjectWithData(*bytes, 0, &error);
    std::string file = name + "." + type;
    if (document.isNull()) {
        // With no error object, the detail is empty and the error index is a null Value.
        std::string detail = error ? Value(error->userInfo()).objectForKey("NSDebugDescription").stringValue() : "";
        Value offset = error ? Value(error->userInfo()).objectForKey("NSJSONSerializationErrorIndex") : Value();
        NSException::raise(NSInvalidUnarchiveOperationException,
                           file + ": the document is not JSON (" + detail + ") at $",
                           Value::Dictionary{{Value(UINibFileUserInfoKey), Value(file)},
                                             {Value(UINibJSONPathUserInfoKey), Value("$")},
                                             {Value("NSJSONSerializationErrorIndex"), offset}});
    }
    // Valid JSON whose top level is an array or scalar is refused too, so callers always receive a
    // dictionary.
    if (!document.isDictionary())
        NSException::raise(NSInvalidUnarchiveOperationException, file + ": the document is not a JSON object at $",
                           Value::Dictionary{{Value(UINibFileUserInfoKey), Value(file)},
                                             {Value(UINibJSONPathUserInfoKey), Value("$")}});
    return document;
}

// External objects seed ids_ under their string keys, so the document can name them. Because build
// refuses any id already in ids_, a document id can never shadow an external object.
NibLoad::NibLoad(std::string file, std::shared_ptr<NSBundle> bundle, std::shared_ptr<NSObject> owner,
                 const Value& externalObjects)
    : file_(std::move(file)), bundle_(std::move(bundle)), owner_(std::move(owner)) {
    for (const auto& [key, value] : externalObjects.objectForKey(UINibExternalObjects).asDictionary())
        ids_[key.stringValue()] = value;
}

// Always raises (declared noreturn), so callers can rely on nothing after a failing check running.
void NibLoad::fail(const std::string& path, const std::string& what) const {
    NSException::raise(NSInvalidUnarchiveOperationException, file_ + ": " + what + " at " + path,
                       Value::Dictionary{{Value(UINibFileUserInfoKey), Value(file_)},
                                         {Value(UINibJSONPathUserInfoKey), Value(path)}});
}

void NibLoad::rethrowWithPlace(const NSException& e, const std::string& path) const {
    if (e.userInfo().find(Value(UINibFileUserInfoKey)) != e.userInfo().end()) throw e;
    Value::Dictionary info = e.userInfo();
    info[Value(UINibFileUserInfoKey)] = Value(file_);
    info[Value(UINibJSONPathUserInfoKey)] = Value(path);
    throw NSException(e.name(), e.reason() + " (" + file_ + " at " + path + ")", std::move(info));
}

// Returns a reference into `object`; an absent key and an explicit null both count as missing, and
// the returned null lets callers test isNull. A missing member is reported at the parent path, a
// wrong kind at path.key. Example: outlet 5 at "$.connections[2]" fails at
// "$.connections[2].outlet" with "\"outlet\" needs a string".
const Value& NibLoad::member(const Value& object, const char* key, const char* kind, const std::string& path,
                             bool required) const {
    const Value& v = object.objectForKey(Value(key));
    if (v.isNull()) {
        if (required) fail(path, std::string("\"") + key + "\" is missing");
        return v;
    }
    if (!kindMatches(v, kind)) fail(path + "." + key, std::string("\"") + key + "\" needs a " + kind);
    return v;
}

// "owner" is checked before ids_, so it works without any entry. Only ids registered so far
// resolve, which is why constraints and connections are resolved after all objects are built.
Value NibLoad::objectNamed(const Value& name, const std::string& path) const {
    if (!name.isString()) fail(path, "an object is named by a string");
    std::string id = name.asStdString();
    if (id == kOwner) {
        if (!owner_) fail(path, "the document refers to its owner, but there is none");
        return Value(owner_);
    }
    auto it = ids_.find(id);
    if (it == ids_.end()) fail(path, "no object has the id \"" + id + "\"");
    return it->second;
}

// The object goes into made_ and its id is registered before properties, subviews and constraints
// are processed. A nested subview that repeats the id is therefore refused as taken.
std::shared_ptr<NSObject> NibLoad::build(const Value& object, const std::string& path) {
    if (!object.isDictionary()) fail(path, "an object description needs a JSON object");
    const Value& className = member(object, "class", "string", path, true);
    ObjCClass* cls = NSClassFromString(className.asString());
    if (!cls) fail(path + ".class", "unknown class \"" + className.asStdString() + "\"");
    std::shared_ptr<NSObject> made;
    const Value& init = member(object, "init", "object", path, false);
    // createInstance may raise; at attaches this description's path.
    if (init.isNull()) at(path, [&] { made = cls->createInstance(); });
    else made = makeWithArguments(*cls, init, path + ".init");
    if (!made) fail(path + ".class", "class \"" + className.asStdString() + "\" cannot be instantiated");
    made_.push_back(made);
    const Value& id = member(object, "id", "string", path, false);
    if (!id.isNull()) {
        // Rejects the two reserved names and any id already used by an external object, an earlier
        // description or name().
        if (id.asString() == kOwner || id.asString() == kFirstResponder || ids_.count(id.asStdString()))
            fail(path + ".id", "the id \"" + id.asStdString() + "\" is taken");
        ids_[id.asStdString()] = Value(made);
    }
    const Value& properties = member(object, "properties", "object", path, false);
    if (!properties.isNull()) setProperties(*made, properties, path + ".properties");
    const Value& subviews = member(object, "subviews", "array", path, false);
    if (!subviews.isNull()) addSubviews(*made, subviews, path + ".subviews");
    const Value& constraints = member(object, "constraints", "array", path, false);
    if (!constraints.isNull()) keepConstraints(*made, constraints, path + ".constraints");
    return made;
}

// What the platform's editor records as initialiser arguments: styles, types, reuse identifiers.
std::shared_ptr<NSObject> NibLoad::makeWithArguments(ObjCClass& cls, const Value& init, const std::string& path) {
    // An absent argument gives the fallback; a present non-number fails through member.
    auto integer = [&](const char* key, int64_t fallback) {
        const Value& v = member(init, key, "number", path, false);
        return v.isNull() ? fallback : v.integerValue();
    };
    // Collects the argument names the chosen class accepts. After the object is made, any other
    // key in init fails, so misspelled arguments are never ignored.
    std::set<std::string> known;
    std::shared_ptr<NSObject> made;
    // Table view, table view controller and button match by exact class identity, so their
    // subclasses fall through to the final branch and fail. Cells match any subclass.
    if (&cls == &UITableView::classObject()) {
        known = {"style"};
        made = std::make_shared<UITableView>(CGRectZero, static_cast<UITableViewStyle>(integer("style", 0)));
    } else if (&cls == &UITableViewController::classObject()) {
        known = {"style"};
        made = std::make_shared<UITableViewController>(static_cast<UITableViewStyle>(integer("style", 0)));
    } else if (&cls == &UIButton::classObject()) {
        known = {"buttonType"};
        made = UIButton::buttonWithType(static_cast<UIButtonType>(integer("buttonType", 0)));
    } else if (cls.isSubclassOfClass(&UITableViewCell::classObject())) {
        known = {"style", "reuseIdentifier"};
        const Value& reuse = member(init, "reuseIdentifier", "string", path, false);
        int64_t style = integer("style", UITableViewCellStyleDefault);
        // Only the exact cell class takes its style through the constructor. A subclass is made by
        // createInstance, so it must use the default style, and its reuse identifier is set
        // afterwards.
        if (&cls == &UITableViewCell::classObject()) {
            made = std::make_shared<UITableViewCell>(static_cast<UITableViewCellStyle>(style), reuse.asStdString());
        } else {
            if (style != UITableViewCellStyleDefault)
                fail(path + ".style", "a cell subclass is made in the default style");
            at(path, [&] { made = cls.createInstance(); });
            if (auto cell = std::dynamic_pointer_cast<UITableViewCell>(made)) cell->setReuseIdentifier(reuse.asStdString());
        }
    } else {
        // Any other class that has an "init" member fails here.
        fail(path, "class \"" + cls.name() + "\" takes no initialiser arguments");
    }
    for (const auto& [key, value] : init.asDictionary())
        if (!known.count(key.stringValue())) fail(path + "." + key.stringValue(), "unknown initialiser argument");
    return made;
}

// Each key is a key path, and its literal is converted first. The kind check and the store run
// inside at, so a key-value coding exception from either is reported at "<path>.<keyPath>".
void NibLoad::setProperties(NSObject& object, const Value& properties, const std::string& path) {
    for (const auto& [key, literalValue] : properties.asDictionary()) {
        std::string keyPath = key.stringValue();
        std::string at_ = path + "." + keyPath;
        Value value = literal(literalValue, at_);
        at(at_, [&] {
            checkKind(object, keyPath, value, at_);
            object.setValueForKeyPath(value, keyPath);
        });
    }
}

// Key-value coding converts what it can (text to its leading number, a number to its text, a
// number beyond an integer's range to the nearest end): a document is held to the property's
// own kind instead. Objects and structures are left to the setter, which refuses other kinds.
void NibLoad::checkKind(const NSObject& object, const std::string& keyPath, const Value& value,
                        const std::string& path) const {
    // For a dotted key path the holder is read through all but the last component and the property
    // is looked up on the holder's class. When the holder is not an object there is no check, and
    // the setter decides.
    const NSObject* target = &object;
    Value holder;
    const auto dot = keyPath.rfind('.');
    if (dot != std::string::npos) {
        holder = object.valueForKeyPath(keyPath.substr(0, dot));
        target = holder.asObject().get();
        if (!target) return;
    }
    const std::string key = dot == std::string::npos ? keyPath : keyPath.substr(dot + 1);
    const ObjCProperty* property = target->objcClass().property(key);
    // No declared property, a null value or an empty type encoding leaves the value unchecked.
    if (!property || value.isNull()) return;
    const std::string& type = property->typeEncoding();
    if (type.empty()) return;
    const bool number = value.isNumber() && !value.isBool();
    const std::string quoted = "\"" + keyPath + "\"";
    switch (type[0]) {
        case 'B':
            if (!value.isBool()) fail(path, quoted + " needs true or false");
            return;
        case 'f':
        case 'd': {
            // A float property takes float's largest magnitude as its limit, so 1e39 is refused
            // even though it is finite as a double. The negated comparison also refuses NaN.
            const double limit = type[0] == 'f' ? std::numeric_limits<float>::max() : std::numeric_limits<double>::max();
            if (!number || !(std::fabs(value.doubleValue()) <= limit)) fail(path, quoted + " needs a finite number");
            return;
        }
        case '@':
            // rfind at position 0 is a starts-with test on the encoding: only NSString-typed
            // object properties demand text.
            if (type.rfind("@\"NSString", 0) == 0 && !value.isString()) fail(path, quoted + " needs a string");
            return;
        default: break;
    }
    struct IntegerRange {
        char code;
        int64_t lo;
        uint64_t hi;
    };
    // Lower bounds are stored signed and upper bounds unsigned, so the 'Q' range can reach
    // UINT64_MAX.
    static constexpr IntegerRange integers[] = {
        {'c', INT8_MIN, INT8_MAX},   {'C', 0, UINT8_MAX},  {'s', INT16_MIN, INT16_MAX}, {'S', 0, UINT16_MAX},
        {'i', INT32_MIN, INT32_MAX}, {'I', 0, UINT32_MAX}, {'q', INT64_MIN, INT64_MAX}, {'Q', 0, UINT64_MAX},
    };
    for (const IntegerRange& r : integers) {
        if (r.code != type[0]) continue;
        bool fits = false;
        // A negative integer needs only the lower bound; a non-negative one is compared unsigned
        // with the upper. Example for 'C' (0 to 255): -1 fails the lower bound, 300 fails the
        // upper, 200 fits.
        if (value.type() == Value::Type::Int) {
            const int64_t i = value.asInt();
            fits = i >= r.lo && (i < 0 || static_cast<uint64_t>(i) <= r.hi);
        } else if (value.type() == Value::Type::UInt) {
            // An unsigned value is never below any lower bound, so only the upper bound is
            // checked.
            fits = value.asUInt() <= r.hi;
        } else if (number) {
            // Every lower bound is exact as a double; 2^64 is the first value beyond them all.
            const double d = value.doubleValue();
            // Fractions never fit, since fits stays false. A whole negative double is compared
            // with the lower bound; a whole non-negative one below 2^64 converts exactly and is
            // compared with the upper. Example for 'c': -128.0 fits and -129.0 fails; 1e20 always
            // fails.
            if (std::trunc(d) == d && d < 0) fits = d >= static_cast<double>(r.lo);
            else if (std::trunc(d) == d && d < 18446744073709551616.0) fits = static_cast<uint64_t>(d) <= r.hi;
        }
        // Encodings matching no entry, such as structures, leave the loop without a check.
        if (!fits)
            fail(path, quoted + " needs a whole number from " + std::to_string(r.lo) + " to " + std::to_string(r.hi));
        return;
    }
}

// Each element is built recursively at "<path>[i]" and must turn out to be a view.
void NibLoad::addSubviews(NSObject& object, const Value& subviews, const std::string& path) {
    auto* view = dynamic_cast<UIView*>(&object);
    if (!view) fail(path, "only views have subviews");
    // A cell's (and an effect view's) subviews go into its content view, as the platform's editor puts them.
    std::shared_ptr<UIView> container = std::static_pointer_cast<UIView>(view->shared_from_this());
    // Checking for the property first avoids a key-value coding read, and its possible exception,
    // on classes that have no content view. A null content view leaves the object itself as the
    // container.
    if (object.objcClass().property("contentView")) {
        auto content = object.valueForKey("contentView").objectAs<UIView>();
        if (content) container = std::move(content);
    }
    for (std::size_t i = 0; i < subviews.count(); ++i) {
        std::string itemPath = path + "[" + std::to_string(i) + "]";
        auto sub = std::dynamic_pointer_cast<UIView>(build(subviews[i], itemPath));
        if (!sub) fail(itemPath, "a subview must be a view");
        container->addSubview(sub);
    }
}

// Holds the view, the raw array and its path until connect, when every id in the document is
// known.
void NibLoad::keepConstraints(NSObject& object, const Value& constraints, const std::string& path) {
    if (!dynamic_cast<UIView*>(&object)) fail(path, "only views have constraints");
    // Items may name views made later in the document: resolved once everything is made.
    constraints_.push_back({object.shared_from_this(), constraints, path});
}

// The queue is cleared after use, so a second call does not add the same constraints again. A null
// connections value still lets the constraints be made.
void NibLoad::connect(const Value& connections, const std::string& path) {
    // Constraints first: their items are now all made.
    for (auto& pending : constraints_) {
        auto view = std::static_pointer_cast<UIView>(pending.view);
        for (std::size_t i = 0; i < pending.constraints.count(); ++i)
            makeConstraint(*view, pending.constraints[i], pending.path + "[" + std::to_string(i) + "]");
    }
    constraints_.clear();

    if (connections.isNull()) return;
    if (!connections.isArray()) fail(path, "\"connections\" needs an array");
    for (std::size_t i = 0; i < connections.count(); ++i) {
        std::string itemPath = path + "[" + std::to_string(i) + "]";
        const Value& c = connections[i];
        if (!c.isDictionary()) fail(itemPath, "a connection needs a JSON object");
        // A connection that has both keys is treated as an outlet.
        if (!c.objectForKey("outlet").isNull()) connectOutlet(c, itemPath);
        else if (!c.objectForKey("action").isNull()) connectAction(c, itemPath);
        else fail(itemPath, "a connection is an \"outlet\" or an \"action\"");
    }
}

// A constraint as the platform's editor writes it: items by id ("self": the view that holds it),
// attributes and relation by name, multiplier, constant, priority and identifier.
void NibLoad::makeConstraint(UIView& holder, const Value& c, const std::string& path) {
    // "=" and "==" both mean equal; a missing relation defaults to equal.
    static const std::map<std::string, NSLayoutAttribute> attributes = {
        {"left", NSLayoutAttributeLeft},         {"right", NSLayoutAttributeRight},
        {"top", NSLayoutAttributeTop},           {"bottom", NSLayoutAttributeBottom},
        {"leading", NSLayoutAttributeLeading},   {"trailing", NSLayoutAttributeTrailing},
        {"width", NSLayoutAttributeWidth},       {"height", NSLayoutAttributeHeight},
        {"centerX", NSLayoutAttributeCenterX},   {"centerY", NSLayoutAttributeCenterY},
        {"lastBaseline", NSLayoutAttributeLastBaseline}, {"baseline", NSLayoutAttributeBaseline},
        {"notAnAttribute", NSLayoutAttributeNotAnAttribute},
    };
    static const std::map<std::string, NSLayoutRelation> relations = {
        {"=", NSLayoutRelationEqual}, {"==", NSLayoutRelationEqual},
        {"<=", NSLayoutRelationLessThanOrEqual}, {">=", NSLayoutRelationGreaterThanOrEqual}};
    if (!c.isDictionary()) fail(path, "a constraint needs a JSON object");
    // "self" is the view holding the constraint; any other name goes through objectNamed, so
    // unknown ids fail at "<path>.<key>".
    auto item = [&](const char* key, bool required) -> std::shared_ptr<NSObject> {
        const Value& v = member(c, key, "string", path, required);
        if (v.isNull()) return nullptr;
        if (v.asString() == "self") return holder.shared_from_this();
        return objectNamed(v, path + "." + key).asObject();
    };
    auto attribute = [&](const char* key, bool required) {
        const Value& v = member(c, key, "string", path, required);
        if (v.isNull()) return NSLayoutAttributeNotAnAttribute;
        auto it = attributes.find(v.asStdString());
        if (it == attributes.end()) fail(path + "." + key, "unknown layout attribute \"" + v.asStdString() + "\"");
        return it->second;
    };
    auto number = [&](const char* key, double fallback) {
        const Value& v = member(c, key, "number", path, false);
        return v.isNull() ? fallback : v.doubleValue();
    };
    // The first item and attribute are required. A missing second item gives a null item and
    // NotAnAttribute, as a constant width or height needs.
    auto first = item("firstItem", true);
    NSLayoutAttribute firstAttribute = attribute("firstAttribute", true);
    auto second = item("secondItem", false);
    NSLayoutAttribute secondAttribute = attribute("secondAttribute", false);
    const Value& relationName = member(c, "relation", "string", path, false);
    NSLayoutRelation relation = NSLayoutRelationEqual;
    if (!relationName.isNull()) {
        auto it = relations.find(relationName.asStdString());
        if (it == relations.end()) fail(path + ".relation", "unknown relation \"" + relationName.asStdString() + "\"");
        relation = it->second;
    }
    const Value& identifier = member(c, "identifier", "string", path, false);
    // The number lookups run inside at, but a wrong-kind failure already names the file, so at
    // rethrows it unchanged with its precise path.
    at(path, [&] {
        auto constraint = NSLayoutConstraint::constraintWithItem(first, firstAttribute, relation, second, secondAttribute,
                                                                 number("multiplier", 1), number("constant", 0));
        // Without a "priority" the constraint is required.
        constraint->setPriority(static_cast<UILayoutPriority>(number("priority", UILayoutPriorityRequired)));
        if (!identifier.isNull()) constraint->setIdentifier(identifier.asStdString());
        holder.addConstraint(constraint);
    });
}

// A missing source means the owner; a destination is required. An external value that is not an
// object cannot be a source.
void NibLoad::connectOutlet(const Value& c, const std::string& path) {
    std::string key = member(c, "outlet", "string", path, true).asStdString();
    const Value& sourceName = c.objectForKey("source");
    Value source = objectNamed(sourceName.isNull() ? Value(kOwner) : sourceName, path + ".source");
    Value destination = objectNamed(member(c, "destination", "string", path, true), path + ".destination");
    if (!source.isObject()) fail(path + ".source", "an outlet's source must be an object");
    at(path, [&] { source.asObject()->setValue(destination, key); });
}

// The source must resolve to a control. A missing event means touch up inside, and an unknown
// event name yields 0 and fails.
void NibLoad::connectAction(const Value& c, const std::string& path) {
    std::string selector = member(c, "action", "string", path, true).asStdString();
    auto control = objectNamed(member(c, "source", "string", path, true), path + ".source").objectAs<UIControl>();
    if (!control) fail(path + ".source", "an action's source must be a control");
    const Value& eventName = member(c, "event", "string", path, false);
    UIControlEvents events = eventName.isNull() ? UIControlEventTouchUpInside : eventNamed(eventName.asStdString());
    if (!events) fail(path + ".event", "unknown control event \"" + eventName.asStdString() + "\"");
    const Value& targetName = c.objectForKey("target");
    // No target is stored: each time the action fires, the closure walks from the sender through
    // nextResponder. The first responder that performs the selector, called with the sender as its
    // only argument, ends the walk; if none does, nothing happens.
    if (targetName.isString() && targetName.asString() == kFirstResponder) {
        // Up the responder chain from the sender, to the first object with the action.
        control->addTarget(nullptr, selector, [selector](UIControl& sender, UIEvent*) {
            std::shared_ptr<UIResponder> r = std::static_pointer_cast<UIResponder>(sender.shared_from_this());
            for (; r; r = r->nextResponder())
                if (performSelector(r.get(), selector, {Value(sender.shared_from_this())})) return;
        }, events);
        return;
    }
    // A missing target means the owner. The closure holds the target weakly, so the control does
    // not keep it alive; once the target is gone the action is ignored. A live target without the
    // selector raises unrecognized selector.
    Value target = objectNamed(targetName.isNull() ? Value(kOwner) : targetName, path + ".target");
    auto targetObject = target.asObject();
    std::weak_ptr<NSObject> weakTarget = targetObject;
    control->addTarget(targetObject, selector, [weakTarget, selector](UIControl& sender, UIEvent*) {
        auto t = weakTarget.lock();
        if (!t) return;
        if (!performSelector(t.get(), selector, {Value(sender.shared_from_this())}))
            objc_detail::raiseUnrecognizedSelector(t->className(), t.get(), false, selector);
    }, events);
}

// made_ is in creation order, so a parent awakes before its subviews. Responders get awakeFromNib
// directly; other objects go through performSelector, whose result is ignored, so objects without
// the method are skipped.
void NibLoad::awake() {
    for (const auto& object : made_) {
        if (auto* responder = dynamic_cast<UIResponder*>(object.get())) responder->awakeFromNib();
        else performSelector(object.get(), "awakeFromNib");
    }
}

}  // namespace uikit_detail
