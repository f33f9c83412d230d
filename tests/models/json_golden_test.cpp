// The JSON shape of every record type against a golden file in golden/<table>.json.
//
// Each example sets every field to a distinct value, so a key that is misspelt, missing,
// extra or mapped to the wrong field shows up as a difference named by record and key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "db/record_json.h"
#include "models/catalogue.h"
#include "models/sales.h"
#include "models/staff.h"

namespace zentrel::models {
namespace {

using nlohmann::json;

// Three distinct times, so a time field mapped to the wrong key shows up; kT3 adds fractional
// seconds.
Time at(const char* text) { return Time::Parse(text).value(); }
const Time kT1 = at("2026-03-01T09:30:00Z");
const Time kT2 = at("2026-03-02T10:00:00Z");
const Time kT3 = at("2026-03-03T11:15:30.5Z");

ProductVariant exampleVariant() {
  ProductVariant v;
  v.ID = 11;
  v.ProductID = 10;
  v.Name = "Large";
  v.SKU = "TEE-L";
  v.Price = 2500.5;
  v.CostPrice = 1200.25;
  v.Quantity = 7;
  v.TrackInventory = true;
  v.IsAvailable = true;
  v.CatalogueEditedAt = kT1;
  v.StockCountedAt = kT2;
  v.DeletedAt = kT3;
  return v;
}

// Holds the variant example nested, so the golden file also pins the shape of variants inside a
// product.
Product exampleProduct() {
  Product p;
  p.ID = 10;
  p.Name = "Tee";
  p.Slug = "tee";
  p.Description = "Cotton tee";
  p.Category = "Clothing";
  p.BasePrice = 2500.5;
  p.Images = {"a.png", "b.png"};
  p.Variants = {exampleVariant()};
  p.DeletedAt = kT3;
  return p;
}

Category exampleCategory() {
  Category c;
  c.ID = 3;
  c.TenantID = 2;
  c.Name = "Clothing";
  c.DefaultVariations = {"Small", "Large"};
  c.CreatedAt = kT1;
  c.UpdatedAt = kT2;
  return c;
}

StockMovement exampleMovement() {
  StockMovement m;
  m.ID = 99;
  m.ClientUID = "0b6f4b8e-1d2c-4e5f-8a9b-0c1d2e3f4a5b";
  m.TenantID = 2;
  m.BranchID = 4;
  m.TerminalID = "term-1";
  m.VariantID = 11;
  m.SKU = "TEE-L";
  m.Kind = "delivery";
  // Negative, to check the sign of a stock change survives.
  m.Delta = -3;
  m.Observed = 5;
  m.OccurredAt = kT1;
  m.Reason = "supplier";
  m.SyncedAt = kT2;
  m.SyncVersion = 6;
  m.CreatedAt = kT1;
  m.UpdatedAt = kT3;
  return m;
}

InventoryAudit exampleAudit() {
  InventoryAudit a;
  a.ID = 21;
  a.BranchID = 4;
  a.TerminalID = "term-1";
  a.VariantID = 11;
  a.ExpectedCount = 7;
  a.ActualCount = 5;
  a.Variance = -2;
  a.Reason = "count";
  a.CreatedAt = kT1;
  return a;
}

DamagedInventory exampleDamaged() {
  DamagedInventory d;
  d.ID = 31;
  d.SaleID = "sale-1";
  d.VariantID = 11;
  d.ProductName = "Tee";
  d.VariantName = "Large";
  d.SKU = "TEE-L";
  d.Quantity = 2;
  d.UnitPrice = 2500.5;
  d.Reason = "torn";
  d.LoggedBy = 8;
  d.CreatedAt = kT1;
  return d;
}

StockTransferItem exampleTransferItem() {
  StockTransferItem i;
  i.ID = 51;
  i.TransferID = 50;
  i.VariantID = 11;
  i.ExpectedQuantity = 4;
  i.ReceivedQuantity = 3;
  return i;
}

StockTransfer exampleTransfer() {
  StockTransfer t;
  t.ID = 50;
  t.TenantID = 2;
  t.Reference = "TRF-0001";
  t.OriginBranchID = 4;
  t.DestinationBranchID = 5;
  t.Status = "in_transit";
  t.Items = {exampleTransferItem()};
  t.SentAt = kT1;
  // Left empty to pin how an absent optional time is written.
  t.ReceivedAt = std::nullopt;
  t.CreatedAt = kT1;
  t.UpdatedAt = kT2;
  return t;
}

VariantInput exampleVariantInput() {
  VariantInput v;
  v.Name = "Large";
  v.SKU = "TEE-L";
  v.Price = 2500.5;
  v.CostPrice = 1200.25;
  v.Quantity = 7;
  v.TrackInventory = true;
  // False here, unlike the variant example, so a swapped boolean shows up.
  v.IsAvailable = false;
  return v;
}

Branch exampleBranch() {
  Branch b;
  b.ID = 4;
  b.TenantID = 2;
  b.Name = "Ikeja";
  b.IsVirtual = true;
  b.OpeningTime = "08:00";
  b.ClosingTime = "21:30";
  b.AutoCloseEnabled = true;
  b.AutoCloseGraceMinutes = 45;
  return b;
}

Role exampleRole() {
  Role r;
  r.ID = 6;
  r.TenantID = 2;
  r.Name = "Cashier";
  r.Permissions = {"pos:read", "pos:write"};
  r.GrantsEverything = true;
  r.CreatedAt = kT1;
  r.UpdatedAt = kT2;
  r.DeletedAt = kT3;
  return r;
}

User exampleUser() {
  User u;
  u.ID = 8;
  u.TenantID = 2;
  u.BranchID = 4;
  u.Username = "ada";
  u.RoleID = 6;
  // The nested role makes the user's golden file pin how an embedded role is written.
  u.Role = std::make_shared<models::Role>(exampleRole());
  u.PIN = "1234";  // never written
  // The hash is written to JSON, unlike PIN; PinIsReadButNeverWritten checks both.
  u.PINHash = "$2b$10$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
  u.Status = "suspended";
  u.SuspendedAt = kT2;
  u.SuspendedReason = "audit";
  u.SuspendedBy = "owner";
  u.CreatedAt = kT1;
  u.UpdatedAt = kT2;
  u.DeletedAt = kT3;
  return u;
}

SaleItem exampleSaleItem() {
  SaleItem i;
  i.ID = 71;
  i.SaleID = "2f1e0d9c-8b7a-4654-9321-0fedcba98765";
  i.VariantID = 11;
  i.ProductName = "Tee";
  i.VariantName = "Large";
  i.SKU = "TEE-L";
  i.Quantity = 2;
  i.ReturnedQuantity = 1;
  i.BasePrice = 2500.5;
  i.Price = 2600.75;
  i.UnitCost = 1200.25;
  i.UpsellAmount = 200.5;
  return i;
}

Sale exampleSale() {
  Sale s;
  s.ID = "2f1e0d9c-8b7a-4654-9321-0fedcba98765";
  s.BranchID = 4;
  s.TerminalID = "term-1";
  s.TerminalName = "Till 1";
  s.Channel = "terminal";
  s.VoidedAt = kT3;
  s.VoidedBy = "owner";
  s.VoidReason = "mistake";
  s.SalesRepID = 8;
  s.SalesRepName = "ada";
  s.CustomerID = 12;
  s.CustomerName = "Bola";
  s.CustomerPhone = "08030000000";
  s.CustomerEmail = "bola@example.com";
  s.PaymentMethod = "split";
  // A JSON object held as a string field, so the golden file pins it as escaped text, not a nested
  // object.
  s.PaymentBreakdown = "{\"cash\":1000,\"card\":4201.5}";
  s.AmountPaid = 5201.5;
  s.Subtotal = 5201.5;
  s.Discount = 100.25;
  s.VAT = 50.5;
  s.TotalAmount = 5151.75;
  s.TotalUpsell = 200.5;
  s.Status = "Voided";
  s.PaymentStatus = "paid";
  s.Items = {exampleSaleItem()};
  s.SyncedAt = kT2;
  s.SyncVersion = 3;  // never in JSON
  s.CreatedAt = kT1;
  return s;
}

SaleReturnItem exampleReturnItem() {
  SaleReturnItem i;
  i.ID = 81;
  i.ReturnID = 80;
  i.SaleItemID = 71;
  i.VariantID = 11;
  i.ProductName = "Tee";
  i.VariantName = "Large";
  i.SKU = "TEE-L";
  i.Quantity = 1;
  i.UnitPrice = 2600.75;
  i.Disposition = "damaged";
  return i;
}

SaleExchangeItem exampleExchangeItem() {
  SaleExchangeItem i;
  i.ID = 82;
  i.ReturnID = 80;
  i.VariantID = 13;
  i.ProductName = "Tee";
  i.VariantName = "Medium";
  i.SKU = "TEE-M";
  i.Quantity = 1;
  i.UnitPrice = 2400.5;
  i.UnitCost = 1100.25;
  return i;
}

SaleReturn exampleReturn() {
  SaleReturn r;
  r.ID = 80;
  r.ClientUID = "7c6b5a49-3827-4615-a4b3-c2d1e0f9a8b7";
  // Empty, to pin how an unsynced return writes its sync time.
  r.SyncedAt = std::nullopt;
  r.TerminalID = "term-1";
  r.BranchID = 4;
  r.SaleID = "2f1e0d9c-8b7a-4654-9321-0fedcba98765";
  r.SalesRepID = 8;
  r.ApprovedByID = 9;
  r.TotalRefund = 2600.75;
  r.CashRefunded = 200.25;
  r.PaymentMethod = "cash";
  r.Reason = "wrong size";
  r.Items = {exampleReturnItem()};
  r.ReplacementItems = {exampleExchangeItem()};
  r.CreatedAt = kT1;
  return r;
}

HeldCartItem exampleHeldItem() {
  HeldCartItem i;
  i.ID = 91;
  i.HeldCartID = "5e4d3c2b-1a09-4f8e-b7d6-c5b4a3928170";
  i.ProductID = 10;
  i.VariantID = 11;
  i.Quantity = 2;
  i.Price = 2500.5;
  return i;
}

HeldCart exampleHeldCart() {
  HeldCart c;
  c.ID = "5e4d3c2b-1a09-4f8e-b7d6-c5b4a3928170";
  c.Label = "\xF0\x9F\x93\xB1 Bola";
  c.HeldAt = kT1;
  c.CustomerID = std::nullopt;
  c.PaymentMethod = "card";
  c.Items = {exampleHeldItem()};
  c.CreatedAt = kT1;
  c.UpdatedAt = kT2;
  return c;
}

Customer exampleCustomer() {
  Customer c;
  c.ID = 12;
  c.Name = "Bola";
  c.Email = "bola@example.com";
  c.Phone = "08030000000";
  c.Notes = "prefers SMS";
  c.Gender = "female";
  // Month and day only, with no year.
  c.Birthday = "02-29";
  c.CreatedAt = kT1;
  c.UpdatedAt = kT2;
  c.SyncedAt = kT3;
  return c;
}

Shift exampleShift() {
  Shift s;
  s.ID = 41;
  s.CloudUID = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  s.TenantID = 2;
  s.BranchID = 4;
  s.TerminalID = "term-1";
  s.UserID = 8;
  s.UserName = "ada";
  s.OpeningFloat = 5000.5;
  s.ExpectedCash = 15000.25;
  s.ActualCash = 14900.75;
  // Negative, to check a cash shortage keeps its sign.
  s.ShortageOverage = -99.5;
  s.TotalSales = 20000.5;
  s.TotalCashSales = 10000.25;
  s.TotalCardSales = 8000.75;
  s.TotalTransferSales = 2000.5;
  s.TotalRefunds = 1500.25;
  s.Status = "closed";
  s.IsAutoClosed = true;
  s.AutoCloseReason = "closing_hour_passed";
  s.NeedsCashReconciliation = true;
  s.Notes = "late close";
  s.OpenedAt = kT1;
  s.ClosedAt = kT2;
  s.SyncedAt = kT3;   // never in JSON
  s.SyncVersion = 4;  // never in JSON
  return s;
}

TimeCard exampleTimeCard() {
  TimeCard t;
  t.ID = 42;
  t.CloudUID = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
  t.TenantID = 2;
  t.BranchID = 4;
  t.TerminalID = "term-1";
  t.UserID = 8;
  t.UserName = "ada";
  t.ClockIn = kT1;
  // Empty, as for a card still clocked in.
  t.ClockOut = std::nullopt;
  t.Duration = "0h 0m";
  t.CreatedAt = kT1;
  t.SyncedAt = kT3;   // never in JSON
  t.SyncVersion = 2;  // never in JSON
  return t;
}

LayawayItem exampleLayawayItem() {
  LayawayItem i;
  i.ID = 61;
  i.LayawayID = 60;
  i.VariantID = 11;
  i.ProductName = "Tee";
  i.VariantName = "Large";
  i.SKU = "TEE-L";
  i.Quantity = 1;
  i.Price = 2500.5;
  i.UnitCost = 1200.25;
  return i;
}

LayawayPayment exampleLayawayPayment() {
  LayawayPayment p;
  p.ID = 62;
  p.LayawayID = 60;
  p.Amount = 1000.5;
  p.PaymentMethod = "cash";
  p.Reference = "DEP-1";
  p.Notes = "deposit";
  p.IsDeposit = true;
  p.RecordedByID = 8;
  p.JournalEntryID = 300;
  p.PaymentDate = at("2026-03-01T10:30:00+01:00");
  p.CreatedAt = kT1;
  return p;
}

Layaway exampleLayaway() {
  Layaway l;
  l.ID = 60;
  l.ClientUID = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
  l.TenantID = 2;
  l.BranchID = 4;
  l.Reference = "LAY-0001";
  l.CustomerID = 12;
  l.CustomerName = "Bola";
  l.CustomerPhone = "08030000000";
  l.CustomerEmail = "bola@example.com";
  l.SalesRepID = 8;
  l.SalesRepName = "ada";
  l.Subtotal = 2500.5;
  l.Discount = 100.25;
  l.VAT = 10.5;
  l.TotalAmount = 2410.75;
  l.AmountPaid = 1000.5;
  l.Status = "cancelled";
  l.CompletedSaleID = "sale-9";
  l.CompletedAt = std::nullopt;
  l.CancelledAt = kT2;
  l.CancelledByID = 9;
  l.CancelReason = "changed mind";
  l.CancelRefunded = 800.25;
  l.CancelForfeited = 200.25;
  l.Items = {exampleLayawayItem()};
  l.Payments = {exampleLayawayPayment()};
  l.CreatedAt = kT1;
  l.UpdatedAt = kT2;
  l.SyncedAt = kT3;
  return l;
}

DebtorPayment exampleDebtorPayment() {
  DebtorPayment d;
  d.ID = 70;
  d.ClientUID = "4d5e6f7a-8b9c-4d0e-9f1a-2b3c4d5e6f7a";
  d.TenantID = 2;
  d.BranchID = 4;
  d.CustomerID = 12;
  d.SyncedAt = std::nullopt;
  d.SaleID = "2f1e0d9c-8b7a-4654-9321-0fedcba98765";
  d.Amount = 1500.75;
  d.PaymentDate = kT2;
  d.PaymentMethod = "transfer";
  d.Reference = "TRX-77";
  d.Notes = "part payment";
  d.RecordedByID = 8;
  d.JournalEntryID = std::nullopt;
  d.CreatedAt = kT1;
  return d;
}

struct GoldenCase {
  const char* record;
  const char*
      file;  // golden/<file>.json: the table name, or the snake_case plural of a JSON-only shape
  std::function<json()> make;
};

// Turns an example factory into a JSON builder, building a fresh example on each call.
template <typename T>
std::function<json()> shape(T (*example)()) {
  return [example] { return db::ToJson(example()); };
}

std::filesystem::path goldenDir() {
  // The directory comes from the ZENTREL_TEST_GOLDEN_DIR macro, so the test works from any current
  // directory.
  return std::filesystem::path(ZENTREL_TEST_GOLDEN_DIR);
}

TEST(JsonGoldenTest, EveryRecordMatchesItsGoldenFile) {
  const GoldenCase cases[] = {
      {"Product", "products", shape(exampleProduct)},
      {"ProductVariant", "product_variants", shape(exampleVariant)},
      {"Category", "categories", shape(exampleCategory)},
      {"StockMovement", "stock_movements", shape(exampleMovement)},
      {"InventoryAudit", "inventory_audits", shape(exampleAudit)},
      {"DamagedInventory", "damaged_inventories", shape(exampleDamaged)},
      {"StockTransfer", "stock_transfers", shape(exampleTransfer)},
      {"StockTransferItem", "stock_transfer_items", shape(exampleTransferItem)},
      {"TransferItemInput", "transfer_item_inputs",
       [] {
         // Built inline by aggregate initialisation, since these input shapes have no example
         // function.
         return db::ToJson(TransferItemInput{11, 4});
       }},
      {"ReceiveItemInput", "receive_item_inputs",
       [] {
         return db::ToJson(ReceiveItemInput{11, 3});
       }},
      {"VariantInput", "variant_inputs", shape(exampleVariantInput)},
      {"Branch", "branches", shape(exampleBranch)},
      {"Role", "roles", shape(exampleRole)},
      {"User", "users", shape(exampleUser)},
      {"Sale", "sales", shape(exampleSale)},
      {"SaleItem", "sale_items", shape(exampleSaleItem)},
      {"SaleReturn", "sale_returns", shape(exampleReturn)},
      {"SaleReturnItem", "sale_return_items", shape(exampleReturnItem)},
      {"SaleExchangeItem", "sale_exchange_items", shape(exampleExchangeItem)},
      {"HeldCart", "held_carts", shape(exampleHeldCart)},
      {"HeldCartItem", "held_cart_items", shape(exampleHeldItem)},
      {"Customer", "customers", shape(exampleCustomer)},
      {"Shift", "shifts", shape(exampleShift)},
      {"TimeCard", "time_cards", shape(exampleTimeCard)},
      {"Layaway", "layaways", shape(exampleLayaway)},
      {"LayawayItem", "layaway_items", shape(exampleLayawayItem)},
      {"LayawayPayment", "layaway_payments", shape(exampleLayawayPayment)},
      {"DebtorPayment", "debtor_payments", shape(exampleDebtorPayment)},
  };
  for (const auto& c : cases) {
    // Tags every failure below with the record name.
    SCOPED_TRACE(c.record);
    std::ifstream in(goldenDir() / (std::string(c.file) + ".json"));
    ASSERT_TRUE(in.good()) << c.record << ": no golden file " << c.file << ".json";
    // With the third argument false, parse returns a discarded value on bad JSON instead of
    // throwing, checked next.
    json want = json::parse(in, nullptr, false);
    ASSERT_FALSE(want.is_discarded()) << c.record << ": golden " << c.file << ".json is not JSON";
    json got = c.make();
    // First direction: every golden key must exist with an equal value. Nested objects and arrays
    // are compared whole.
    for (const auto& [key, value] : want.items()) {
      if (!got.contains(key)) {
        ADD_FAILURE() << c.record << ": key \"" << key << "\" missing";
      } else if (got[key] != value) {
        ADD_FAILURE() << c.record << ": key \"" << key << "\" is " << got[key].dump()
                      << ", golden has " << value.dump();
      }
    }
    // Second direction: any key the record writes that the golden file lacks is a failure too.
    for (const auto& [key, value] : got.items()) {
      if (!want.contains(key))
        ADD_FAILURE() << c.record << ": unexpected key \"" << key << "\" = " << value.dump();
    }
  }
}

// Writes each record to JSON, reads it back into an empty record and writes it again; the two JSON
// texts must match.
TEST(JsonGoldenTest, RecordsSurviveARoundTrip) {
  {
    Sale in = exampleSale();
    Sale out;
    ASSERT_TRUE(db::FromJson(db::ToJson(in), out).ok());
    // Comparing JSON rather than records ignores fields that never reach JSON, which the checks
    // below then test on their own.
    EXPECT_EQ(db::ToJson(out), db::ToJson(in));
    // customer_id reads back into an optional holding 12.
    EXPECT_EQ(out.CustomerID, std::optional<uint64_t>(12));
    ASSERT_EQ(out.Items.size(), 1u);
    EXPECT_EQ(out.Items[0].Price, 2600.75);
    // The example's value 3 is lost, so the read record keeps the default 0.
    EXPECT_EQ(out.SyncVersion, 0) << "sync_version is not part of the JSON";
  }
  {
    ProductVariant in = exampleVariant();
    ProductVariant out;
    ASSERT_TRUE(db::FromJson(db::ToJson(in), out).ok());
    EXPECT_EQ(db::ToJson(out), db::ToJson(in));
    EXPECT_EQ(out.CatalogueEditedAt, kT1) << "\"updated_at\" reads back into CatalogueEditedAt";
    // deleted_at does not come back through JSON even though the example set it.
    EXPECT_FALSE(out.DeletedAt.has_value());
  }
  {
    Layaway in = exampleLayaway();
    Layaway out;
    ASSERT_TRUE(db::FromJson(db::ToJson(in), out).ok());
    EXPECT_EQ(db::ToJson(out), db::ToJson(in));
    // The +01:00 date keeps its offset of 3600 seconds rather than being turned into UTC.
    EXPECT_EQ(out.Payments.at(0).PaymentDate.OffsetSeconds(), 3600)
        << "a local payment date keeps its offset";
  }
}

TEST(JsonGoldenTest, PinIsReadButNeverWritten) {
  User u;
  // The PIN is read exactly as given, surrounding spaces included, with no trimming.
  ASSERT_TRUE(
      db::FromJson(json{{"username", "ada"}, {"pin", " 1234 "}, {"pin_hash", "h"}}, u).ok());
  EXPECT_EQ(u.PIN, " 1234 ");
  EXPECT_EQ(u.PINHash, "h");
  json out = db::ToJson(u);
  // Only the hash goes back out; the PIN read in never appears in the JSON.
  EXPECT_FALSE(out.contains("pin")) << out.dump();
  EXPECT_EQ(out["pin_hash"], "h");
}

}  // namespace
}  // namespace zentrel::models
