/*
 * Lets pages read and change the program's store files. Each call first has its path checked;
 * "load" then opens the store in the registry, and the other commands need it open already.
 * Wrappers carry the shared steps: one finds the store and runs a body at once, one runs the body
 * on the executor, and one refuses changes to files the core owns. The handlers keep references to
 * the registry and the executor, so both must outlive the group.
 */
#include "host/plugins/store_group.hpp"

#include "core/app/store_files.hpp"

namespace zavo {
namespace {

using StorePtr = std::shared_ptr<Store>;

// Every command in the group gets its store name through here, so a path that is not a known store
// file never reaches the registry.
std::expected<std::string, std::string> store_name(const PluginCall& call) {
  auto path = plugin_args::text(call, "path");
  if (!path) return path;
  if (!is_known_store_file(*path)) return std::unexpected(store_path_refusal_text(*path));
  return path;
}

// Does not open anything itself. A page has to wait for the answer to "load" before it uses the
// store, because the opening happens later on the executor.
std::expected<StorePtr, std::string> open_store(StoreRegistry& stores, const PluginCall& call) {
  auto name = store_name(call);
  if (!name) return std::unexpected(name.error());
  if (auto store = stores.find(*name)) return store;
  return std::unexpected("store " + *name + " is not loaded; call plugin:store|load first");
}

// A body that changes, saves or reloads a store: refused for the files the core keeps itself.
template <class F>
auto page_writable(F body) {
  // The result has the same shape as a plain body, so it fits inside on_store and on_store_task
  // alike, and the refusal comes before the body touches the store.
  return [body](Store& store, const PluginCall& call) -> PluginResult {
    if (is_core_owned_store_file(store.name())) return std::unexpected(store_write_refusal_text(store.name()));
    return body(store, call);
  };
}

// A body over an open store.
template <class F>
PluginHandler on_store(StoreRegistry& stores, F body) {
  return sync_plugin([&stores, body](const PluginCall& call) -> PluginResult {
    auto store = open_store(stores, call);
    if (!store) return std::unexpected(store.error());
    // The first dereference opens the expected, the second the shared pointer; the local copy
    // keeps the store alive while the body runs.
    return body(**store, call);
  });
}

// A body over an open store, run on the executor (it reads or writes the file).
template <class F>
PluginHandler on_store_task(StoreRegistry& stores, Executor& executor, F body) {
  return [&stores, &executor, body](const PluginCall& call, const CommandReply& reply) {
    // The lookup is done before posting, so a bad path or a store that is not loaded is answered
    // without a task.
    auto store = open_store(stores, call);
    if (!store) {
      send_plugin_result(reply, std::unexpected(store.error()));
      return;
    }
    // The task can run after this handler has returned, so it takes copies of the call and the
    // reply, and its shared pointer keeps the store alive until then.
    executor.post([store = *store, call, reply, body] { send_plugin_result(reply, body(*store, call)); });
  };
}

}  // namespace

std::string store_path_refusal_text(std::string_view path) {
  return "Not allowed to open store " + std::string(path) + ": only the program's store files can be opened";
}

std::string store_write_refusal_text(std::string_view path) {
  return "Not allowed to change store " + std::string(path) + ": the program keeps this file itself";
}

PluginGroup make_store_group(StoreRegistry& stores, Executor& executor) {
  PluginGroup g;
  g["load"] = [&stores, &executor](const PluginCall& call, const CommandReply& reply) {
    auto name = store_name(call);
    if (!name) return send_plugin_result(reply, std::unexpected(name.error()));
    auto auto_save = plugin_args::optional_boolean(call, "autoSave");
    if (!auto_save) return send_plugin_result(reply, std::unexpected(auto_save.error()));
    // Pages never write the core's own files, so their saving stays the core's choice.
    const bool page_saves = auto_save->value_or(true) && !is_core_owned_store_file(*name);
    // A missing or null autoSave counts as true. An ordinary file therefore gets the default
    // options unless the page sends false, and a core-owned file gets the manual ones even when
    // the page sends true.
    const StoreOptions options = page_saves ? StoreOptions{} : StoreOptions::manual();
    executor.post([&stores, name = *name, options, reply] {
      auto opened = stores.open(name, options);
      send_plugin_result(reply, opened ? PluginResult(Json()) : PluginResult(std::unexpected(opened.error())));
    });
  };
  g["get"] = on_store(stores, [](Store& store, const PluginCall& call) -> PluginResult {
    auto key = plugin_args::text(call, "key");
    if (!key) return std::unexpected(key.error());
    auto value = store.get(*key);
    Json answer = Json::object();
    // Separates a stored null from an absent key: both answer with value null, but exists is true
    // only for the stored one.
    answer["exists"] = value.has_value();
    answer["value"] = value ? std::move(*value) : Json();
    return answer;
  });
  g["set"] = on_store(stores, page_writable([](Store& store, const PluginCall& call) -> PluginResult {
                        auto key = plugin_args::text(call, "key");
                        if (!key) return std::unexpected(key.error());
                        // plugin_args::value would turn a missing key into null, so absence has to
                        // be caught first. A null that the page sent goes on to the store as a
                        // value.
                        if (!call.args.contains("value"))
                          return std::unexpected(invalid_args_text(
                              "value", call.key, "command " + call.key + " missing required key value"));
                        if (auto set = store.set(*key, plugin_args::value(call, "value")); !set)
                          return std::unexpected(set.error());
                        return Json();
                      }));
  g["delete"] = on_store(stores, page_writable([](Store& store, const PluginCall& call) -> PluginResult {
                           auto key = plugin_args::text(call, "key");
                           if (!key) return std::unexpected(key.error());
                           return Json(store.remove(*key));
                         }));
  g["has"] = on_store(stores, [](Store& store, const PluginCall& call) -> PluginResult {
    auto key = plugin_args::text(call, "key");
    if (!key) return std::unexpected(key.error());
    return Json(store.has(*key));
  });
  g["keys"] = on_store(stores, [](Store& store, const PluginCall&) -> PluginResult { return Json(store.keys()); });
  g["entries"] = on_store(stores, [](Store& store, const PluginCall&) -> PluginResult {
    Json out = Json::array();
    // Pairs go out as two-element arrays, so an entry "a" with value 1 becomes ["a", 1]; an empty
    // store gives an empty array.
    for (auto& [key, value] : store.entries()) out.push_back(Json::array({key, value}));
    return out;
  });
  g["length"] = on_store(stores, [](Store& store, const PluginCall&) -> PluginResult { return Json(store.length()); });
  g["clear"] = on_store(stores, page_writable([](Store& store, const PluginCall&) -> PluginResult {
                          store.clear();
                          return Json();
                        }));
  g["reset"] = on_store(stores, page_writable([](Store& store, const PluginCall&) -> PluginResult {
                          store.reset();
                          return Json();
                        }));
  // The ownership check is part of the posted body, so the refusal for a core-owned file also
  // comes from the executor and not at once.
  g["save"] = on_store_task(stores, executor, page_writable([](Store& store, const PluginCall&) -> PluginResult {
                              if (auto saved = store.save(); !saved) return std::unexpected(saved.error());
                              return Json();
                            }));
  g["reload"] = on_store_task(stores, executor, page_writable([](Store& store, const PluginCall&) -> PluginResult {
                                if (auto reloaded = store.reload(); !reloaded) return std::unexpected(reloaded.error());
                                return Json();
                              }));
  return g;
}

}  // namespace zavo
