#pragma once
// "plugin:store|...": the core's shared store instances, by file name.
//   load    {path, autoSave?: boolean}      -> null   opens the instance (the first opener's
//                                                      options stay; false: save on request only)
//   get     {path, key}                     -> {exists: boolean, value: any}
//   set     {path, key, value}              -> null   announces "store://change"
//   delete  {path, key}                     -> boolean (whether the key was there)
//   has     {path, key}                     -> boolean
//   keys    {path}                          -> string[]
//   entries {path}                          -> [key, value][]
//   length  {path}                          -> number
//   clear / reset {path}                    -> null
//   save / reload {path}                    -> null   (file work runs on the executor)
// `path` must be one of the program's store file names; every command but load needs the
// instance to be open already. The files the core keeps itself (kCoreOwnedStoreFiles) are read
// only: set, delete, clear, reset, save and reload are refused for them, and load opens them
// without automatic saving whatever autoSave says.
#include "core/base/executor.hpp"
#include "core/store/store.hpp"
#include "host/plugins/plugin_router.hpp"

namespace zavo {

// "Not allowed to open store {path}: only the program's store files can be opened".
std::string store_path_refusal_text(std::string_view path);

// "Not allowed to change store {path}: the program keeps this file itself".
std::string store_write_refusal_text(std::string_view path);

PluginGroup make_store_group(StoreRegistry& stores, Executor& executor);

}  // namespace zavo
