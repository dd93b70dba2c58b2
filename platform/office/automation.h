#pragma once
// Late-bound automation of an office suite: objects are reached by name (methods and
// properties named at run time), values are the system's own Value, lists and objects.
// The suite's SDK types stay inside automation_uno.cpp.
//
// The only object that can be created from nothing is "com.sun.star.ServiceManager": it
// starts a private office process (its own user profile and its own pipe, so an office the
// user is running is never touched) and connects to it. The office lives as long as any
// object of it is referenced, and never longer than this process: it is ended when the last
// reference goes, when this process exits, or when this process dies.
//
// Nothing here throws: a failed call answers an AutoValue of kind Error with the reason.
#include <memory>
#include <string>
#include <vector>

#include "core/value.h"

namespace veldra::office {

class AutoValue;

// A reference to an object of the office (or a structure made by Bridge_GetStruct).
// Copies refer to the same object.
class AutoObject {
public:
    AutoObject();
    bool isNull() const;
    bool isStruct() const;

    // Calls the method with the arguments. A name the object does not offer is refused
    // without being sent. The service manager also answers Bridge_GetStruct(type name),
    // a new structure of that type whose fields are its properties.
    AutoValue call(const std::string &method, const std::vector<AutoValue> &args = {}) const;
    AutoValue get(const std::string &property) const;
    // Answers Nil on success, an Error otherwise.
    AutoValue set(const std::string &property, const AutoValue &value) const;

    struct Impl;
    explicit AutoObject(std::shared_ptr<Impl> impl);
    const std::shared_ptr<Impl> &impl() const { return d_; }

private:
    std::shared_ptr<Impl> d_;
};

// An argument or result: a plain Value (Nil, text, number, date, logical), an object, a list
// of such values (a list of structures is how a property array is passed), or the error of a
// failed call. Dates travel as the office's day numbers (days since 30.12.1899).
class AutoValue {
public:
    enum class Kind { Plain, Object, List, Error };

    AutoValue() = default;
    AutoValue(Value v) : value_(std::move(v)) {}
    AutoValue(const char *s) : value_(s) {}
    AutoValue(std::string s) : value_(std::move(s)) {}
    AutoValue(int i) : value_(i) {}
    AutoValue(bool b) : value_(b) {}
    AutoValue(AutoObject o) : kind_(Kind::Object), object_(std::move(o)) {}
    AutoValue(std::vector<AutoValue> l) : kind_(Kind::List), list_(std::move(l)) {}
    static AutoValue error(std::string message);

    Kind kind() const { return kind_; }
    bool failed() const { return kind_ == Kind::Error; }
    bool isObject() const { return kind_ == Kind::Object && !object_.isNull(); }
    const std::string &errorText() const { return error_; }
    const Value &value() const { return value_; }   // Nil unless Plain
    const AutoObject &object() const { return object_; }
    const std::vector<AutoValue> &list() const { return list_; }

private:
    Kind kind_ = Kind::Plain;
    Value value_;
    AutoObject object_;
    std::vector<AutoValue> list_;
    std::string error_;
};

// How the private office is started.
struct OfficeOptions {
    // The office program (soffice.bin); empty: the installed office.
    std::string program;
    // Folder of the office's user profile; empty: a new temporary folder, removed at the end.
    // A folder that a previous session left filled starts much faster than an empty one.
    std::string profileDir;
    // No windows at all. Without it a document loaded without "Hidden" shows to the user
    // where a display is present (with no display the office runs headless anyway).
    bool headless = false;
    int startTimeoutMs = 90000;   // until the office answers on its pipe
    int callTimeoutMs = 60000;    // one call; past it the office is ended and the call fails
};
// Replaces the options for offices started from now on; answers the previous ones.
OfficeOptions setOfficeOptions(const OfficeOptions &options);
OfficeOptions officeOptions();

// Creates the named object; a Null object when it cannot be created, with the reason in
// *reason when given.
AutoObject createObject(const std::string &progId, std::string *reason = nullptr);

// Keeps the office of the object running until this process ends (a document shown to the
// user outlives the object that made it).
void keepOfficeUntilExit(const AutoObject &object);

// Process ids of the offices this process started that are still running.
std::vector<long> runningOffices();

// The file URL of an absolute path, every byte outside the unreserved set percent-escaped.
std::string fileUrl(const std::string &absolutePath);

}   // namespace veldra::office
