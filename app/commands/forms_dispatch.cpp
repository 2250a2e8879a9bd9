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

nlohmann::json number(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

nlohmann::json field_json(const engine::FormField& f) {
  nlohmann::json j = nlohmann::json::object();
  j["name"] = f.name;
  j["field_type"] = engine::form_field_type_name(f.field_type, f.flags);
  j["value"] = f.value ? nlohmann::json(*f.value) : nlohmann::json(nullptr);
  if (f.rect) {
    j["rect"] = nlohmann::json::array({number((*f.rect)[0]), number((*f.rect)[1]), number((*f.rect)[2]),
                                        number((*f.rect)[3])});
  } else {
    j["rect"] = nullptr;
  }
  j["flags"] = f.flags;
  j["options"] = f.options;
  j["page_index"] = f.page_index ? nlohmann::json(*f.page_index) : nlohmann::json(nullptr);
  return j;
}

// JSON text; texts read from files are valid UTF-8 already, anything else
// is replaced rather than refused.
Answer json_answer(const nlohmann::json& j) {
  return Answer::value(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

EntryList form_command_entries() {
  return {
      {"add_form_field",
       {false, [](Context& c) {
          PV_ARG(type, std::string, "fieldType");
          PV_ARG(name, std::string, "name");
          PV_ARG(index, std::uint64_t, "pageIndex");
          PV_ARG(x1, double, "x1");
          PV_ARG(y1, double, "y1");
          PV_ARG(x2, double, "x2");
          PV_ARG(y2, double, "y2");
          PV_ARG(options, std::vector<std::string>, "options");
          return reply(add_form_field(c.state, *type, *name, *index, *x1, *y1, *x2, *y2, *options));
        }}},
      {"get_form_fields",
       {false, [](Context& c) {
          auto fields = get_form_fields(c.state);
          if (!fields) return Answer::error(std::move(fields).error());
          nlohmann::json list = nlohmann::json::array();
          for (const auto& f : *fields) list.push_back(field_json(f));
          return json_answer(list);
        }}},
      {"get_field_value",
       {false, [](Context& c) {
          PV_ARG(name, std::string, "fieldName");
          auto value = get_field_value(c.state, *name);
          if (!value) return Answer::error(std::move(value).error());
          return json_answer(*value ? nlohmann::json(**value) : nlohmann::json(nullptr));
        }}},
      {"set_field_value",
       {false, [](Context& c) {
          PV_ARG(name, std::string, "fieldName");
          PV_ARG(value, std::string, "value");
          return reply(set_field_value(c.state, *name, *value));
        }}},
      {"flatten_pdf",
       {false, [](Context& c) {
          auto result = flatten_pdf(c.state);
          if (!result) return Answer::error(std::move(result).error());
          return json_answer(nlohmann::json{{"annotations", result->annotations}, {"forms", result->forms}});
        }}},
  };
}

}  // namespace parvela::app::dispatch_detail
