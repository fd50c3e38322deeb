#include "keychain.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "tamblorix/app/app_id.hpp"
#include "tamblorix/contracts/try.hpp"

namespace tamblorix::app::keychain {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

const std::string kSchemaName(kAppIdentifier);
const std::string kService(kAppIdentifier);

// An item is found by its two attributes alone, the application identifier as service and the
// caller's account, whichever program stored it: one item per account.
const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema schema{};
    schema.name = kSchemaName.c_str();
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
  }();
  return &kSchema;
}

std::string message_of(const ErrorPtr& error, std::string_view fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

// A failure of an operation on the item. An error of the bus itself (the service vanished, or
// bus activation found no keyring daemon) means the service is unreachable, like a failed open.
Failure access_failure(const ErrorPtr& error, std::string_view fallback) {
  const bool bus = error && error->domain == G_DBUS_ERROR;
  return Failure{bus ? Failure::Step::kOpen : Failure::Step::kAccess, message_of(error, fallback)};
}

// The entry of one account: a handle on the Secret Service and the account, made for each call
// and dropped after it.
struct Entry {
  ServicePtr service;
  std::string account;

  // The item's attributes. The table points into `account`: it must not outlive the entry, and
  // the entry must not move while the table is in use.
  [[nodiscard]] AttributesPtr attributes() const {
    AttributesPtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(kService.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return table;
  }
};

std::expected<Entry, Failure> open_entry(std::string_view account) {
  GError* raw = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!service) {
    return std::unexpected(
        Failure{Failure::Step::kOpen, message_of(error, "no Secret Service available")});
  }
  return Entry{std::move(service), std::string(account)};
}

}  // namespace

std::expected<std::optional<base::SecretBytes>, Failure> read(std::string_view account) {
  auto entry = TRY(open_entry(account));
  const AttributesPtr attributes = entry.attributes();
  GError* raw = nullptr;
  ValuePtr value(
      secret_service_lookup_sync(entry.service.get(), schema(), attributes.get(), nullptr, &raw));
  ErrorPtr error(raw);
  if (error) return std::unexpected(access_failure(error, ""));
  if (!value) return std::optional<base::SecretBytes>();
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  return std::optional<base::SecretBytes>(base::SecretBytes::copy_of(
      base::ByteView(reinterpret_cast<const std::uint8_t*>(data), length)));
}

std::expected<void, Failure> write(std::string_view account, std::string_view value) {
  auto entry = TRY(open_entry(account));
  const AttributesPtr attributes = entry.attributes();
  // libsecret copies the data into its own non-pageable memory and wipes it when released.
  ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  const std::string label = "Tamblorix Drive provider " + entry.account;
  GError* raw = nullptr;
  const gboolean stored = secret_service_store_sync(entry.service.get(), schema(), attributes.get(),
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    secret.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (!stored) {
    return std::unexpected(access_failure(error, "item not stored"));
  }
  return {};
}

std::expected<void, Failure> erase(std::string_view account) {
  auto entry = TRY(open_entry(account));
  const AttributesPtr attributes = entry.attributes();
  GError* raw = nullptr;
  // FALSE without an error means that there was no item.
  secret_service_clear_sync(entry.service.get(), schema(), attributes.get(), nullptr, &raw);
  ErrorPtr error(raw);
  if (error) return std::unexpected(access_failure(error, ""));
  return {};
}

}  // namespace tamblorix::app::keychain
