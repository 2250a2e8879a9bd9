// The form commands: their argument readers and answers.
#include "app/commands/dispatch_support.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/forms.h"

namespace parvela::app::dispatch_detail {

namespace {

// JSON has no spelling for NaN or infinity, so such a coordinate is sent as null.
json::Value number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

// Members in ascending key order, as this answer has always listed them.
json::Value field_json(const engine::annotations::FormField& f) {
  // Stays null for a field without a rectangle, so the member is still present in the answer.
  json::Value rect;
  if (f.rect)
    rect = json::Value::array({number((*f.rect)[0]), number((*f.rect)[1]), number((*f.rect)[2]), number((*f.rect)[3])});
  // An empty optional is written as null rather than left out, so each entry has the same eight
  // keys. The type name is derived from the flags as well as the type, which is why both are
  // passed.
  return json::Value::object({
      {"field_type", engine::annotations::form_field_type_name(f.field_type, f.flags)},
      {"flags", f.flags},
      {"name", f.name},
      {"on_state", f.on_state ? json::Value(*f.on_state) : json::Value()},
      {"options", json::Value::array_of(f.options)},
      {"page_index", f.page_index ? json::Value(*f.page_index) : json::Value()},
      {"rect", std::move(rect)},
      {"value", f.value ? json::Value(*f.value) : json::Value()},
  });
}

// JSON text; texts read from files are valid UTF-8 already, anything else
// is replaced rather than refused. Coordinates keep the printf-like layout
// this answer has always had.
Answer json_answer(const json::Value& j) {
  return Answer::value(j.dump(json::Style::Compact, json::DoubleForm::Printf));
}

// The fields as field_json writes them.
Answer form_fields_answer(Context& c) {
  // get_form_fields does the locking and the check for an open document. It returns a list of its
  // own, so the lock is already released while the JSON is built.
  auto fields = get_form_fields(c.state);
  if (!fields) return Answer::error(std::move(fields).error());
  // Starting from an array makes a document without fields answer with an empty list and not null.
  json::Value list = json::Value::array();
  for (const auto& f : *fields) list.push_back(field_json(f));
  return json_answer(list);
}

Answer flatten_answer(Context& c, std::optional<bool> consent) {
  std::size_t removed = 0;
  // A missing consent counts as false, so a signed document is flattened only when the caller sent
  // an explicit true.
  auto result = flatten_pdf(c.state, consent.value_or(false), &removed);
  if (!result) return Answer::error(std::move(result).error());
  auto value = json::Value::object({{"annotations", result->annotations}, {"forms", result->forms}});
  // Said only when it happened, so the common answer keeps its form.
  if (removed > 0)
    value = json::Value::object(
        {{"annotations", result->annotations}, {"forms", result->forms}, {"signatures_removed", removed}});
  return json_answer(std::move(value));
}

}  // namespace

// Ties each command name and its JSON argument keys to a function. request() lists the keys in the
// order of the lambda's parameters after the context, so the two have to change together. Lambdas
// that return a CommandResult are registered as they are; the entries that build their own Answer
// state the reply type through answers(), as the JSON they produce does not show it in the
// signature.
CommandList form_command_entries() {
  return {
      command("add_form_field",
              request(key<std::string>("fieldType"), key<std::string>("name"), key<std::uint64_t>("pageIndex"),
                      key<double>("x1"), key<double>("y1"), key<double>("x2"), key<double>("y2"),
                      key<std::vector<std::string>>("options")),
              [](Context& c, std::string type, std::string name, std::uint64_t page, double x1, double y1, double x2,
                 double y2, std::vector<std::string> options) {
                return add_form_field(c.state, type, name, page, x1, y1, x2, y2, options);
              }),
      command("get_form_fields", form_fields_answer).answers("R.FormField[]"),
      command("get_field_value", request(key<std::string>("fieldName")),
              [](Context& c, std::string name) {
                auto value = get_field_value(c.state, name);
                // There are two layers here: an error means the command failed, while an empty
                // optional inside a success is a valid answer and is sent as null.
                if (!value) return Answer::error(std::move(value).error());
                return json_answer(*value ? json::Value(**value) : json::Value());
              })
          .answers("string | null"),
      command("set_field_value", request(key<std::string>("fieldName"), key<std::string>("value")),
              [](Context& c, std::string name, std::string value) { return set_field_value(c.state, name, value); }),
      command("flatten_pdf", request(key<std::optional<bool>>("invalidateSignatures")), flatten_answer)
          .answers("R.FlattenResult"),
  };
}

}  // namespace parvela::app::dispatch_detail
