// Catalogue, staff and sales records against a real SQLite file: the stored shape of each
// table, the save hooks, and the relations loaded on request.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "db/record_json.h"
#include "models/catalogue.h"
#include "models/model_fixture.h"
#include "models/sales.h"
#include "models/staff.h"

namespace zentrel::models {
namespace {

// Adds a reader of the migrated schema, so that each table can be compared with its expected shape
// as plain strings.
class RecordsTest : public testing::ModelTest {
 protected:
  // What SQLite reports for a migrated table, each part as one line of text.
  struct Shape {
    std::string columns;   // "name:type ..." in table order
    std::string notNull;   // sorted column names
    std::string defaults;  // "column=default ..." sorted
    std::string unique;    // "col,col; ..." sorted, one entry per unique index
    std::string indexes;   // the same for the other indexes
  };

  // Because a std::set is sorted and holds no duplicates, the output is stable whatever order
  // SQLite reports things in. The separator goes only between items, and an empty set gives "".
  std::string joined(const std::set<std::string>& items, const char* sep) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : sep) + s;
    return out;
  }

  Shape shapeOf(const std::string& table) {
    Shape s;
    std::set<std::string> notNull, defaults, unique, indexes;
    auto cols = conn().Prepare(
        "SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info(?) ORDER BY cid");
    EXPECT_TRUE(cols.ok());
    EXPECT_TRUE(cols->Bind(1, table).ok());
    // value_or(false) ends the loop on a step error as well as after the last row.
    while (cols->Step().value_or(false)) {
      std::string name = cols->Text(0);
      std::string type = cols->Text(1);  // SQLite upper-cases the types it knows
      for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      s.columns += (s.columns.empty() ? "" : " ") + name + ":" + type;
      if (cols->Int(2) != 0) notNull.insert(name);
      // dflt_value is the default's SQL text, so text defaults keep their quotes, as in
      // status='active', while false or 0 appear bare.
      if (!cols->IsNull(3)) defaults.insert(name + "=" + cols->Text(3));
    }
    auto ix =
        conn().Prepare("SELECT name, \"unique\" FROM pragma_index_list(?) WHERE origin = 'c'");
    EXPECT_TRUE(ix.ok());
    EXPECT_TRUE(ix->Bind(1, table).ok());
    while (ix->Step().value_or(false)) {
      std::string columns;
      // A fresh statement is prepared for each index while the outer index statement is still
      // stepping.
      auto info = conn().Prepare("SELECT name FROM pragma_index_info(?) ORDER BY seqno");
      EXPECT_TRUE(info.ok());
      EXPECT_TRUE(info->Bind(1, ix->Text(0)).ok());
      while (info->Step().value_or(false)) columns += (columns.empty() ? "" : ",") + info->Text(0);
      (ix->Int(1) != 0 ? unique : indexes).insert(columns);
    }
    s.notNull = joined(notNull, " ");
    s.defaults = joined(defaults, " ");
    s.unique = joined(unique, "; ");
    s.indexes = joined(indexes, "; ");
    return s;
  }
};

// Migrates every record type into one database, then checks each table's five shape strings
// separately, so a failure names the table and the part that differs. Empty strings mean the table
// has no entries of that kind.
TEST_F(RecordsTest, TablesHaveTheDeclaredColumnsAndConstraints) {
  migrate<Product, ProductVariant, Category, StockMovement, InventoryAudit, DamagedInventory,
          Branch, Role, User, Sale, SaleItem, SaleReturn, SaleReturnItem, SaleExchangeItem,
          HeldCart, HeldCartItem, Customer, Shift, TimeCard, Layaway, LayawayItem, LayawayPayment,
          DebtorPayment>();
  struct {
    const char* table;
    Shape want;
  } cases[] = {
      {"products",
       {"id:integer name:text slug:text description:text category:text base_price:real "
        "images:text deleted_at:datetime",
        "", "", "", "deleted_at; name,category"}},
      {"product_variants",
       {"id:integer product_id:integer name:text sku:text price:real cost_price:real "
        "quantity:integer track_inventory:numeric is_available:numeric "
        "catalogue_edited_at:datetime stock_counted_at:datetime deleted_at:datetime",
        "", "cost_price=0", "", "deleted_at; sku"}},
      {"categories",
       {"id:integer tenant_id:integer name:text default_variations:text created_at:datetime "
        "updated_at:datetime",
        "", "", "", ""}},
      {"stock_movements",
       {"id:integer client_uid:text tenant_id:integer branch_id:integer terminal_id:text "
        "variant_id:integer sku:text kind:text delta:integer observed:integer "
        "occurred_at:datetime reason:text synced_at:datetime sync_version:integer "
        "created_at:datetime updated_at:datetime",
        "", "", "client_uid",
        "branch_id; kind; occurred_at; sku; synced_at; terminal_id; updated_at"}},
      {"inventory_audits",
       {"id:integer branch_id:integer terminal_id:text variant_id:integer "
        "expected_count:integer actual_count:integer variance:integer reason:text "
        "created_at:datetime",
        "", "", "", "branch_id; terminal_id"}},
      {"damaged_inventories",
       {"id:integer sale_id:text variant_id:integer product_name:text variant_name:text "
        "sku:text quantity:integer unit_price:real reason:text logged_by:integer "
        "created_at:datetime",
        "", "", "", ""}},
      {"branches",
       {"id:integer tenant_id:integer name:text is_virtual:numeric opening_time:text "
        "closing_time:text auto_close_enabled:numeric auto_close_grace_minutes:integer",
        "", "", "", ""}},
      {"roles",
       {"id:integer tenant_id:integer name:text permissions:text grants_everything:numeric "
        "created_at:datetime updated_at:datetime deleted_at:datetime",
        "name tenant_id", "grants_everything=false", "", "deleted_at"}},
      {"users",
       {"id:integer tenant_id:integer branch_id:integer username:text role_id:integer "
        "pin_hash:text status:text suspended_at:datetime suspended_reason:text "
        "suspended_by:text cloud_id:integer cloud_username:text created_at:datetime "
        "updated_at:datetime deleted_at:datetime",
        "branch_id tenant_id username", "status='active'", "", "cloud_id; deleted_at"}},
      {"sales",
       {"id:text branch_id:integer terminal_id:text terminal_name:text channel:text "
        "voided_at:datetime voided_by:text void_reason:text sales_rep_id:integer "
        "sales_rep_name:text customer_id:integer customer_name:text customer_phone:text "
        "customer_email:text payment_method:text payment_breakdown:text amount_paid:real "
        "subtotal:real discount:real vat:real total_amount:real total_upsell:real status:text "
        "payment_status:text synced_at:datetime sync_version:integer created_at:datetime",
        "sync_version", "sync_version=0", "", "terminal_id"}},
      {"sale_items",
       {"id:integer sale_id:text variant_id:integer product_name:text variant_name:text "
        "sku:text quantity:integer returned_quantity:integer base_price:real price:real "
        "unit_cost:real upsell_amount:real",
        "", "", "", ""}},
      {"sale_returns",
       {"id:integer client_uid:text synced_at:datetime terminal_id:text branch_id:integer "
        "sale_id:text sales_rep_id:integer approved_by_id:integer total_refund:real "
        "cash_refunded:real payment_method:text reason:text created_at:datetime",
        "", "", "client_uid", "branch_id; terminal_id"}},
      {"sale_return_items",
       {"id:integer return_id:integer sale_item_id:integer variant_id:integer "
        "product_name:text variant_name:text sku:text quantity:integer unit_price:real "
        "disposition:text",
        "", "", "", ""}},
      {"sale_exchange_items",
       {"id:integer return_id:integer variant_id:integer product_name:text variant_name:text "
        "sku:text quantity:integer unit_price:real unit_cost:real",
        "", "", "", ""}},
      {"held_carts",
       {"id:text label:text held_at:datetime customer_id:integer payment_method:text "
        "created_at:datetime updated_at:datetime",
        "", "", "", ""}},
      {"held_cart_items",
       {"id:integer held_cart_id:text product_id:integer variant_id:integer quantity:integer "
        "price:real",
        "held_cart_id", "", "", "held_cart_id"}},
      {"customers",
       {"id:integer name:text email:text phone:text notes:text gender:text birthday:text "
        "created_at:datetime updated_at:datetime synced_at:datetime",
        "", "", "", ""}},
      {"shifts",
       {"id:integer cloud_uid:text tenant_id:integer branch_id:integer terminal_id:text "
        "user_id:integer user_name:text opening_float:real expected_cash:real "
        "actual_cash:real shortage_overage:real total_sales:real total_cash_sales:real "
        "total_card_sales:real total_transfer_sales:real total_refunds:real status:text "
        "is_auto_closed:numeric auto_close_reason:text needs_cash_reconciliation:numeric notes:text "
        "opened_at:datetime closed_at:datetime synced_at:datetime sync_version:integer",
        "branch_id sync_version tenant_id user_id", "status='open' sync_version=0", "cloud_uid",
        "terminal_id"}},
      {"time_cards",
       {"id:integer cloud_uid:text tenant_id:integer branch_id:integer terminal_id:text "
        "user_id:integer user_name:text clock_in:datetime clock_out:datetime duration:text "
        "created_at:datetime synced_at:datetime sync_version:integer",
        "branch_id sync_version tenant_id user_id", "sync_version=0", "cloud_uid", "terminal_id"}},
      {"layaways",
       {"id:integer client_uid:text tenant_id:integer branch_id:integer reference:text "
        "customer_id:integer customer_name:text customer_phone:text customer_email:text "
        "sales_rep_id:integer sales_rep_name:text subtotal:real discount:real vat:real "
        "total_amount:real amount_paid:real status:text completed_sale_id:text "
        "completed_at:datetime cancelled_at:datetime cancelled_by_id:integer "
        "cancel_reason:text cancel_refunded:real cancel_forfeited:real created_at:datetime "
        "updated_at:datetime synced_at:datetime",
        "customer_id", "status='active'", "client_uid",
        "branch_id; customer_id; reference; tenant_id"}},
      {"layaway_items",
       {"id:integer layaway_id:integer variant_id:integer product_name:text variant_name:text "
        "sku:text quantity:integer price:real unit_cost:real",
        "layaway_id", "", "", "layaway_id"}},
      {"layaway_payments",
       {"id:integer layaway_id:integer amount:real payment_method:text reference:text "
        "notes:text is_deposit:numeric recorded_by_id:integer journal_entry_id:integer "
        "payment_date:datetime created_at:datetime",
        "layaway_id", "", "", "layaway_id"}},
      {"debtor_payments",
       {"id:integer client_uid:text tenant_id:integer branch_id:integer customer_id:integer "
        "synced_at:datetime sale_id:text amount:real payment_date:datetime "
        "payment_method:text reference:text notes:text recorded_by_id:integer "
        "journal_entry_id:integer created_at:datetime",
        "amount customer_id", "", "client_uid", "branch_id; customer_id; tenant_id"}},
  };
  for (const auto& c : cases) {
    Shape got = shapeOf(c.table);
    EXPECT_EQ(got.columns, c.want.columns) << c.table << ": columns";
    EXPECT_EQ(got.notNull, c.want.notNull) << c.table << ": NOT NULL columns";
    EXPECT_EQ(got.defaults, c.want.defaults) << c.table << ": column defaults";
    EXPECT_EQ(got.unique, c.want.unique) << c.table << ": unique indexes";
    EXPECT_EQ(got.indexes, c.want.indexes) << c.table << ": other indexes";
  }
  // The one index name other code relies on.
  auto named = conn().Scalar(
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
      "name = 'idx_products_name_category' AND tbl_name = 'products'");
  ASSERT_TRUE(named.ok());
  // Scalar returns a variant, and count(*) arrives as int64_t, so std::get would throw if another
  // type came back.
  EXPECT_EQ(std::get<int64_t>(*named), 1);
}

// Creates a record with every money field at 10.005, updates the columns one by one to
// 20.005, then saves the whole record with 30.005: only `rounded` columns are rounded, and
// only by Create and Save.
template <typename T>
void checkMoneyRounding(db::Connection& conn, const std::set<std::string>& rounded) {
  const db::TableSpec& spec = T::Spec();
  // This guard rejects a misspelt name in rounded. Without it, the name would never match
  // f->column, and that column would quietly be expected to keep its value as given.
  for (const auto& col : rounded)
    ASSERT_NE(spec.Column(col), nullptr) << spec.typeName << " has no " << col;
  ASSERT_TRUE(db::Migrate(conn, spec).ok()) << spec.typeName;
  // primaryKey is an index into fields.
  const db::FieldSpec& pk = spec.fields[static_cast<size_t>(spec.primaryKey)];
  std::vector<const db::FieldSpec*> money;
  for (const auto& f : spec.fields) {
    // Every stored real column counts as money here, whether or not it is listed in rounded.
    if (f.Stored() && f.type == db::ColType::kReal) money.push_back(&f);
  }
  auto setMoney = [&](T& r, double v) {
    for (const auto* f : money) f->set(&r, db::Value(v));
  };
  T rec{};
  // Text keys must be supplied. Integer keys are left at zero for Create to fill in, which is why
  // pk.get(&rec) is read only after Create.
  if (pk.type == db::ColType::kText) pk.set(&rec, db::Value(std::string("key-1")));
  auto expectStored = [&](const char* step, double asGiven, double whenRounded) {
    auto got = db::FindByID<T>(conn, pk.get(&rec));
    ASSERT_TRUE(got.ok()) << spec.typeName << " after " << step << ": " << got.error().Message();
    for (const auto* f : money) {
      // The comparison is exact. For example, 10.005 written through Create reads back as 10.01 in
      // a rounded column and as 10.005 in any other.
      double want = rounded.count(f->column) != 0 ? whenRounded : asGiven;
      EXPECT_EQ(std::get<double>(f->get(&*got)), want)
          << spec.typeName << "." << f->field << " after " << step;
    }
  };

  setMoney(rec, 10.005);
  ASSERT_TRUE(db::Create(conn, rec).ok()) << spec.typeName;
  expectStored("Create", 10.005, 10.01);

  std::vector<std::pair<std::string, db::Value>> columns;
  for (const auto* f : money) columns.emplace_back(f->column, db::Value(20.005));
  // UpdateColumns writes the listed columns directly, so 20.005 stays unrounded even in the
  // rounded columns.
  ASSERT_TRUE(db::UpdateColumns(conn, spec, pk.get(&rec), columns).ok()) << spec.typeName;
  expectStored("UpdateColumns", 20.005, 20.005);

  // Re-reading the stored row first means Save works on a complete record, with only the money
  // fields changed to 30.005.
  auto current = db::FindByID<T>(conn, pk.get(&rec));
  ASSERT_TRUE(current.ok()) << spec.typeName;
  setMoney(*current, 30.005);
  ASSERT_TRUE(db::Save(conn, *current).ok()) << spec.typeName;
  expectStored("Save", 30.005, 30.01);
}

// Each case migrates its own table on the shared connection. SCOPED_TRACE tags every failure
// inside checkMoneyRounding with the record's name. An empty set asserts that no real column is
// rounded.
TEST_F(RecordsTest, MoneyHooksRoundTheNamedFieldsOnCreateAndSaveOnly) {
  struct {
    const char* record;
    std::function<void(db::Connection&)> check;
  } cases[] = {
      {"Sale",
       [](db::Connection& c) {
         checkMoneyRounding<Sale>(
             c, {"subtotal", "discount", "vat", "total_amount", "amount_paid", "total_upsell"});
       }},
      {"SaleItem",
       [](db::Connection& c) {
         checkMoneyRounding<SaleItem>(c, {"price", "unit_cost", "base_price", "upsell_amount"});
       }},
      {"SaleReturn",
       [](db::Connection& c) { checkMoneyRounding<SaleReturn>(c, {"total_refund"}); }},
      {"SaleReturnItem",
       [](db::Connection& c) { checkMoneyRounding<SaleReturnItem>(c, {"unit_price"}); }},
      {"SaleExchangeItem",
       [](db::Connection& c) { checkMoneyRounding<SaleExchangeItem>(c, {"unit_price"}); }},
      {"Layaway",
       [](db::Connection& c) {
         checkMoneyRounding<Layaway>(c, {"subtotal", "discount", "vat", "total_amount",
                                         "amount_paid", "cancel_refunded", "cancel_forfeited"});
       }},
      {"LayawayPayment",
       [](db::Connection& c) { checkMoneyRounding<LayawayPayment>(c, {"amount"}); }},
      {"DebtorPayment",
       [](db::Connection& c) { checkMoneyRounding<DebtorPayment>(c, {"amount"}); }},
      // Records whose money is stored as given.
      {"LayawayItem", [](db::Connection& c) { checkMoneyRounding<LayawayItem>(c, {}); }},
      {"HeldCartItem", [](db::Connection& c) { checkMoneyRounding<HeldCartItem>(c, {}); }},
      {"Shift", [](db::Connection& c) { checkMoneyRounding<Shift>(c, {}); }},
      {"DamagedInventory", [](db::Connection& c) { checkMoneyRounding<DamagedInventory>(c, {}); }},
      {"ProductVariant", [](db::Connection& c) { checkMoneyRounding<ProductVariant>(c, {}); }},
      {"Product", [](db::Connection& c) { checkMoneyRounding<Product>(c, {}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // A fatal assertion inside the helper ends only that call, so the loop goes on to the next
    // record.
    c.check(conn());
  }
}

// An explicit CatalogueEditedAt is kept as given. A zero one is stamped with the current time on
// Create, checked by bracketing it between two clock readings. Save never stamps it.
TEST_F(RecordsTest, VariantCatalogueEditTimeIsSetOnFirstInsertOnly) {
  migrate<ProductVariant>();
  const Time given = Time::Parse("2025-12-01T08:00:00Z").value();

  ProductVariant explicitTime;
  explicitTime.SKU = "A";
  explicitTime.CatalogueEditedAt = given;
  ASSERT_TRUE(db::Create(conn(), explicitTime).ok());
  EXPECT_EQ(db::FindByID<ProductVariant>(conn(), explicitTime.ID)->CatalogueEditedAt, given);

  const Time before = Time::NowUTC();
  ProductVariant zeroTime;
  zeroTime.SKU = "B";
  ASSERT_TRUE(db::Create(conn(), zeroTime).ok());
  const Time after = Time::NowUTC();
  Time stored = db::FindByID<ProductVariant>(conn(), zeroTime.ID)->CatalogueEditedAt;
  EXPECT_TRUE(before <= stored && stored <= after) << stored.JsonText();

  // A later whole-record save of a zero time is left as it is: the stamp marks creation.
  zeroTime.CatalogueEditedAt = Time();
  ASSERT_TRUE(db::Save(conn(), zeroTime).ok());
  EXPECT_TRUE(db::FindByID<ProductVariant>(conn(), zeroTime.ID)->CatalogueEditedAt.IsZero());
}

// Create trims the PIN, stores only its hash, and clears the plain PIN on the caller's record. A
// later Save with a blank or whitespace-only PIN keeps the stored hash, while a real PIN replaces
// it.
TEST_F(RecordsTest, UserPINIsHashedTrimmedAndNeverKept) {
  migrate<User>();
  User u;
  u.TenantID = 1;
  u.BranchID = 1;
  u.Username = "ada";
  u.PIN = "  4321 \t";
  ASSERT_TRUE(db::Create(conn(), u).ok());
  EXPECT_TRUE(u.PIN.empty());
  // The stored hash must begin with this exact prefix.
  EXPECT_EQ(u.PINHash.rfind("$2b$10$", 0), 0u) << u.PINHash;
  EXPECT_TRUE(VerifyPIN("4321", u.PINHash));
  EXPECT_FALSE(VerifyPIN("  4321 \t", u.PINHash)) << "the hash is of the trimmed PIN";
  EXPECT_FALSE(VerifyPIN("1234", u.PINHash));
  const std::string firstHash = u.PINHash;
  EXPECT_EQ(db::FindByID<User>(conn(), u.ID)->PINHash, firstHash);
  EXPECT_EQ(db::FindByID<User>(conn(), u.ID)->Status, "active") << "column default";

  struct {
    const char* pin;
    bool changes;
  } saves[] = {{"", false}, {"   ", false}, {"9999", true}};
  for (const auto& s : saves) {
    // The user is reloaded on each pass, so PIN is the only field changed and before is the hash
    // currently stored.
    User again = db::FindByID<User>(conn(), u.ID).value();
    std::string before = again.PINHash;
    again.PIN = s.pin;
    ASSERT_TRUE(db::Save(conn(), again).ok()) << "PIN \"" << s.pin << "\"";
    std::string stored = db::FindByID<User>(conn(), u.ID)->PINHash;
    if (s.changes) {
      EXPECT_NE(stored, before) << "PIN \"" << s.pin << "\"";
      EXPECT_TRUE(VerifyPIN(s.pin, stored)) << "PIN \"" << s.pin << "\"";
    } else {
      EXPECT_EQ(stored, before) << "PIN \"" << s.pin << "\" keeps the previous hash";
    }
  }

  // An empty, malformed or truncated hash never verifies, even against the right PIN.
  EXPECT_FALSE(VerifyPIN("", ""));
  EXPECT_FALSE(VerifyPIN("4321", ""));
  EXPECT_FALSE(VerifyPIN("4321", "not a hash"));
  EXPECT_FALSE(VerifyPIN("4321", firstHash.substr(0, 20)));
}

// Each relation is filled only when named in Preload: a product's live variants, a variant's
// product, an audit's variant, a user's role, and the item lists of sales, returns, layaways and
// held carts.
TEST_F(RecordsTest, RelationsLoadOnRequest) {
  migrate<Product, ProductVariant, InventoryAudit, Role, User, Sale, SaleItem, SaleReturn,
          SaleReturnItem, SaleExchangeItem, Layaway, LayawayItem, LayawayPayment, HeldCart,
          HeldCartItem>();

  Product p;
  p.Name = "Tee";
  ASSERT_TRUE(db::Create(conn(), p).ok());
  ProductVariant live, gone;
  live.ProductID = gone.ProductID = p.ID;
  live.SKU = "L";
  gone.SKU = "G";
  ASSERT_TRUE(db::Create(conn(), live).ok());
  ASSERT_TRUE(db::Create(conn(), gone).ok());
  // The deleted variant's row stays readable: the audit preload below still finds it.
  ASSERT_TRUE(db::Delete(conn(), gone).ok());

  auto withVariants = db::Query<Product>(conn()).Preload("Variants").First();
  ASSERT_TRUE(withVariants.ok());
  ASSERT_EQ(withVariants->Variants.size(), 1u) << "deleted variants are not listed";
  EXPECT_EQ(withVariants->Variants[0].SKU, "L");
  auto plain = db::FindByID<Product>(conn(), p.ID);
  EXPECT_TRUE(plain->Variants.empty()) << "relations load only on request";

  auto withProduct =
      db::Query<ProductVariant>(conn()).Where("sku = ?", {db::V("L")}).Preload("Product").First();
  ASSERT_TRUE(withProduct.ok());
  ASSERT_NE(withProduct->Product, nullptr);
  EXPECT_EQ(withProduct->Product->Name, "Tee");

  // The audit log keeps showing a variant, and its product, after both were deleted.
  InventoryAudit counted, unknown;
  counted.VariantID = gone.ID;
  // No variant has this id, so this audit tests how an unmatched link loads.
  unknown.VariantID = 9999;
  ASSERT_TRUE(db::Create(conn(), counted).ok());
  ASSERT_TRUE(db::Create(conn(), unknown).ok());
  // The product is deleted after its variant, so both links in the audit's chain point at deleted
  // rows.
  ASSERT_TRUE(db::Delete(conn(), p).ok());
  auto audits = db::Query<InventoryAudit>(conn()).Order("id").Preload("Variant").All();
  ASSERT_TRUE(audits.ok()) << audits.error().Message();
  ASSERT_EQ(audits->size(), 2u);
  ASSERT_NE((*audits)[0].Variant, nullptr);
  EXPECT_EQ((*audits)[0].Variant->SKU, "G");
  // Preloading Variant on an audit also fills that variant's Product, with no second Preload call.
  ASSERT_NE((*audits)[0].Variant->Product, nullptr);
  EXPECT_EQ((*audits)[0].Variant->Product->Name, "Tee");
  EXPECT_EQ((*audits)[1].Variant, nullptr) << "an unknown variant loads as nothing";

  Role r;
  r.TenantID = 1;
  r.Name = "Cashier";
  ASSERT_TRUE(db::Create(conn(), r).ok());
  User u;
  u.TenantID = u.BranchID = 1;
  u.Username = "ada";
  u.RoleID = r.ID;
  ASSERT_TRUE(db::Create(conn(), u).ok());
  auto withRole = db::Query<User>(conn()).Preload("Role").First();
  ASSERT_TRUE(withRole.ok());
  ASSERT_NE(withRole->Role, nullptr);
  EXPECT_EQ(withRole->Role->Name, "Cashier");

  Sale s;
  s.ID = "sale-1";
  ASSERT_TRUE(db::Create(conn(), s).ok());
  for (const char* sku : {"A", "B"}) {
    SaleItem i;
    i.SaleID = s.ID;
    i.SKU = sku;
    ASSERT_TRUE(db::Create(conn(), i).ok());
  }
  SaleItem other;
  // No sale "sale-2" is ever created. This item checks that a sale's Items hold only rows whose
  // SaleID matches.
  other.SaleID = "sale-2";
  ASSERT_TRUE(db::Create(conn(), other).ok());
  auto sale = db::Query<Sale>(conn()).Where("id = ?", {db::V("sale-1")}).Preload("Items").First();
  ASSERT_TRUE(sale.ok());
  ASSERT_EQ(sale->Items.size(), 2u);
  // Items come back in insertion order, so "B", created second, is at index 1.
  EXPECT_EQ(sale->Items[1].SKU, "B");

  SaleReturn ret;
  ret.ClientUID = "r-1";
  ASSERT_TRUE(db::Create(conn(), ret).ok());
  SaleReturnItem back;
  back.ReturnID = ret.ID;
  SaleExchangeItem out;
  out.ReturnID = ret.ID;
  ASSERT_TRUE(db::Create(conn(), back).ok());
  ASSERT_TRUE(db::Create(conn(), out).ok());
  auto loadedReturn =
      db::Query<SaleReturn>(conn()).Preload("Items").Preload("ReplacementItems").First();
  ASSERT_TRUE(loadedReturn.ok());
  EXPECT_EQ(loadedReturn->Items.size(), 1u);
  EXPECT_EQ(loadedReturn->ReplacementItems.size(), 1u);

  Layaway l;
  l.ClientUID = "l-1";
  ASSERT_TRUE(db::Create(conn(), l).ok());
  LayawayItem li;
  li.LayawayID = l.ID;
  LayawayPayment lp;
  lp.LayawayID = l.ID;
  ASSERT_TRUE(db::Create(conn(), li).ok());
  ASSERT_TRUE(db::Create(conn(), lp).ok());
  auto layaway = db::Query<Layaway>(conn()).Preload("Items").Preload("Payments").First();
  ASSERT_TRUE(layaway.ok());
  EXPECT_EQ(layaway->Items.size(), 1u);
  EXPECT_EQ(layaway->Payments.size(), 1u);
  // Status was left unset, so the value read back comes from the column default.
  EXPECT_EQ(layaway->Status, "active") << "column default";

  HeldCart cart;
  cart.ID = "cart-1";
  ASSERT_TRUE(db::Create(conn(), cart).ok());
  HeldCartItem ci;
  ci.HeldCartID = cart.ID;
  ASSERT_TRUE(db::Create(conn(), ci).ok());
  // The cart's key is text, and its items link to it through the text column held_cart_id.
  auto held = db::Query<HeldCart>(conn()).Preload("Items").First();
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held->Items.size(), 1u);
}

}  // namespace
}  // namespace zentrel::models
