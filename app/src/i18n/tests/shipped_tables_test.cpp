// Checks of the tables shipped in the executable: key sets, placeholders, plural forms and
// the texts other parts of the client rely on.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "i18n/countries.h"
#include "i18n/i18n.h"

namespace {

using tarnwell::i18n::Lang;
using tarnwell::i18n::Table;
using tarnwell::i18n::tr;
using tarnwell::i18n::tr_plural;

const char* const kStringKeys[] = {
    // General
    "app_name", "cd_back", "loading", "retry", "cancel", "on", "off", "copied", "unknown",
    // Navigation, tray and promotion
    "nav_home", "nav_servers", "nav_account", "tray_open", "tray_connect", "tray_disconnect",
    "tray_servers", "tray_quit", "tray_tip_off", "tray_tip_connecting", "tray_tip_on",
    "nav_devices", "nav_settings", "nav_support", "sidebar_help", "promo_title", "promo_sub",
    "promo_active_title", "promo_active_sub", "plan_free",
    // Title bar
    "win_minimize", "win_maximize", "win_close",
    // Home
    "home_status_eyebrow_connected", "home_status_eyebrow_connecting",
    "home_status_eyebrow_disconnected", "home_status_secure", "home_status_connecting_sub",
    "home_status_unprotected", "home_status_unprotected_compact", "home_uptime",
    "home_current_server", "home_choose_server", "home_quick_connect", "home_all_servers",
    "home_plan_card_eyebrow", "home_plan_card_title", "home_plan_card_sub",
    "home_plan_card_active_title", "home_plan_card_active_sub", "home_trial_banner_title",
    "home_trial_banner_subtitle", "home_bandwidth_download", "home_bandwidth_upload",
    "home_bandwidth_today", "home_bandwidth_month", "home_bandwidth_total_label", "unit_mbps",
    "unit_gb",
    // Servers
    "servers_title", "servers_test", "servers_testing", "servers_empty", "servers_vote",
    "servers_premium", "region_all", "region_americas", "region_europe", "region_asia",
    "region_middle_east", "region_africa", "region_oceania",
    // Account and settings
    "account_title", "account_go_further", "account_upgrade_title", "account_upgrade_desc",
    "account_see_plans", "account_premium_eyebrow", "account_premium_title",
    "account_premium_desc", "account_extend", "update_title", "settings_title",
    "section_routing", "section_privacy", "section_general", "settings_split_routing",
    "settings_custom_rules", "settings_ad_block", "settings_ad_block_desc", "settings_service",
    "settings_service_remove", "settings_service_install", "service_working",
    "settings_language", "lang_system", "lang_en", "lang_ru", "settings_redeem_code",
    "settings_referral", "referral_invited", "referral_link_copied", "settings_website",
    "sign_out",
    // Sign-in
    "create_account", "register_subtitle", "login_subtitle", "email", "password",
    "confirm_password", "forgot_password", "sign_in", "sign_up", "or", "continue_google",
    "google_waiting", "oauth_cancelled", "oauth_failed", "google_err_unverified",
    "google_err_conflict", "google_err_disabled", "google_err_generic", "google_failed",
    "sign_in_code_desc", "sign_up_button", "have_code_button", "code_login_title", "code_label",
    "code_back", "oauth_done_title", "oauth_done_body", "have_account", "err_fill_fields",
    "err_password_length", "err_password_mismatch", "session_expired",
    // Payment
    "payment_header_title", "payment_choose_plan", "payment_plan_per_month",
    "payment_plan_save", "payment_plan_best", "payment_choose_method", "payment_method",
    "payment_pay_button", "payment_continue_button", "payment_secured", "payment_have_code",
    "payment_redeem_link", "payment_web", "payment_web_desc", "payment_no_plans",
    "payment_waiting_title", "payment_waiting_sub", "payment_open_again", "payment_google_hint",
    "toast_payment_success", "toast_payment_timeout", "toast_trial_started",
    // Redeem
    "redeem_title", "redeem_desc", "redeem_placeholder", "redeem_submit", "redeem_submitting",
    "redeem_success", "redeem_failed",
    // Support
    "support_requests_title", "support_new_request", "support_submit_request",
    "support_no_tickets", "support_reply_hint", "support_reply_eta", "support_marked_resolved",
    "support_you", "support_team", "support_thread_meta", "support_field_category",
    "support_field_subject", "support_field_message", "support_subject_hint",
    "support_message_hint", "support_error_generic", "support_status_open",
    "support_status_answered", "support_status_closed", "support_cat_connection",
    "support_cat_billing", "support_cat_account", "support_cat_other", "support_sent",
    // Route mode and country picker
    "route_eyebrow", "route_title", "route_desc", "route_mode_home_country_label",
    "route_change", "route_mode_label", "route_recommended", "route_split_title",
    "route_split_desc", "route_all_title", "route_all_desc", "route_continue",
    "country_picker_title", "country_picker_search", "country_detected_tag",
    // Custom bypass rules
    "custom_rules_intro_pre", "custom_rules_intro_bold", "custom_rules_intro_post",
    "custom_rules_domains", "custom_rules_domains_hint", "custom_rules_cidrs",
    "custom_rules_cidrs_hint", "custom_rules_add", "custom_rules_domain_invalid",
    "custom_rules_cidr_invalid", "custom_rules_domains_empty", "custom_rules_cidrs_empty",
    "custom_rules_footer_none",
    // Connection toasts
    "toast_trying_next", "toast_connect_failed", "toast_traffic_taken", "toast_other_vpn",
    "toast_admin_denied", "toast_service_failed", "toast_service_installed",
    "toast_service_removed", "toast_all_failed", "toast_country_failover",
    "toast_connected_via_fallback", "toast_ping_failed", "toast_select_server",
    "toast_subscription_required", "toast_network",
    // Update
    "update_available", "update_download",
    // Devices
    "devices_title", "devices_count", "devices_empty", "devices_this", "devices_inactive",
    "devices_seen_now", "devices_unknown", "devices_remove", "devices_removed", "devices_error",
    "devices_retry", "devices_add_title", "devices_add_desc", "devices_show_code",
    "devices_code_hint", "devices_happ_show", "devices_happ_desc", "devices_copy", "devices_copied",
};

const char* const kPluralKeys[] = {"servers_count",       "country_servers",  "plan_duration",
                                   "custom_rules_active", "devices_ago_min",  "devices_ago_hour",
                                   "devices_ago_day"};

const Table& table(Lang lang) { return tarnwell::i18n::catalog().table(lang); }

std::set<std::string> placeholders(const std::string& text) {
  static const std::regex placeholder(R"(\{[0-9]+\})");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder);
       it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

template <class Map>
std::set<std::string> keys_of(const Map& map) {
  std::set<std::string> out;
  for (const auto& [key, value] : map) out.insert(key);
  return out;
}

TEST(ShippedTablesTest, HoldExactlyTheListedKeys) {
  const std::set<std::string> expected(std::begin(kStringKeys), std::end(kStringKeys));
  ASSERT_EQ(expected.size(), 252u);  // the list itself has no duplicates
  const std::set<std::string> plurals(std::begin(kPluralKeys), std::end(kPluralKeys));
  for (Lang lang : {Lang::En, Lang::Ru}) {
    SCOPED_TRACE(lang == Lang::En ? "en.toml" : "ru.toml");
    EXPECT_EQ(keys_of(table(lang).strings), expected);
    EXPECT_EQ(keys_of(table(lang).plurals), plurals);
    for (const auto& [key, text] : table(lang).strings) EXPECT_FALSE(text.empty()) << key;
  }
}

TEST(ShippedTablesTest, RussianKeepsEveryPlaceholder) {
  for (const auto& [key, en_text] : table(Lang::En).strings) {
    auto ru = table(Lang::Ru).strings.find(key);
    ASSERT_NE(ru, table(Lang::Ru).strings.end()) << key;
    EXPECT_EQ(placeholders(ru->second), placeholders(en_text)) << key;
  }
  for (const auto& [key, en_forms] : table(Lang::En).plurals) {
    auto ru_forms = table(Lang::Ru).plurals.find(key);
    ASSERT_NE(ru_forms, table(Lang::Ru).plurals.end()) << key;
    for (const auto& [category, text] : en_forms) {
      EXPECT_EQ(placeholders(text), std::set<std::string>{"{0}"}) << key << "." << category;
    }
    for (const auto& [category, text] : ru_forms->second) {
      EXPECT_EQ(placeholders(text), std::set<std::string>{"{0}"}) << key << "." << category;
    }
  }
}

TEST(ShippedTablesTest, PluralsHaveTheCategoriesOfTheirLanguage) {
  const std::set<std::string> english = {"one", "other"};
  const std::set<std::string> russian = {"one", "few", "many", "other"};
  for (const char* key : kPluralKeys) {
    EXPECT_EQ(keys_of(table(Lang::En).plurals.at(key)), english) << key;
    EXPECT_EQ(keys_of(table(Lang::Ru).plurals.at(key)), russian) << key;
  }
}

TEST(ShippedTablesTest, EnglishTextsOthersRelyOn) {
  const std::pair<const char*, const char*> texts[] = {
      {"app_name", "Tarnwell"},
      {"tray_open", "Open Tarnwell"},
      {"tray_tip_off", "Tarnwell — not connected"},
      {"tray_tip_connecting", "Tarnwell — connecting…"},
      {"tray_tip_on", "Tarnwell — connected: {0}"},
      {"promo_active_sub", "{0}"},
      {"home_plan_card_active_sub", "{0}"},
      {"account_premium_desc", "{0}"},
      {"referral_invited", "{0} invited"},
      {"referral_link_copied", "Referral link copied"},
      {"copied", "Copied to clipboard"},
      {"unknown", "Unknown"},
      {"devices_unknown", "Device"},
      {"lang_system", "System"},
      {"lang_en", "English"},
      {"lang_ru", "Русский"},
      {"region_all", "All"},
      {"region_americas", "Americas"},
      {"region_europe", "Europe"},
      {"region_asia", "Asia"},
      {"region_middle_east", "Middle East"},
      {"region_africa", "Africa"},
      {"region_oceania", "Oceania"},
      {"continue_google", "Continue with Google"},
      {"google_waiting", "Continue in your browser…"},
      {"oauth_done_title", "You're signed in"},
      {"oauth_done_body", "You can close this tab and return to Tarnwell."},
      {"oauth_cancelled", "Sign-in cancelled. You can close this tab."},
      {"oauth_failed", "Sign-in failed. Return to Tarnwell for details."},
      {"google_failed", "Google sign-in failed: {0}"},
      {"google_err_unverified", "Google hasn't verified this email. Sign in with your password instead."},
      {"google_err_conflict", "This email is already linked to a different Google account. Sign in with your password instead."},
      {"google_err_disabled", "This account is disabled."},
      {"google_err_generic", "Google sign-in failed. Please try again."},
      {"err_fill_fields", "Please fill in all fields"},
      {"err_password_length", "Password must be at least 6 characters"},
      {"err_password_mismatch", "Passwords do not match"},
      {"session_expired", "Your session expired — please sign in again"},
      {"payment_plan_per_month", "{0} / mo"},
      {"payment_plan_save", "Save {0}%"},
      {"payment_pay_button", "Pay {0}"},
      {"payment_continue_button", "Continue · {0}"},
      {"payment_no_plans", "Couldn't load plans"},
      {"toast_payment_success", "Payment successful! Premium is active."},
      {"toast_payment_timeout", "Payment not confirmed yet. If you paid, Premium will turn on shortly."},
      {"toast_trial_started", "Your free trial has started"},
      {"redeem_success", "Premium activated!"},
      {"redeem_failed", "Could not redeem this code"},
      {"support_thread_meta", "{0} · opened {1}"},
      {"support_error_generic", "Something went wrong. Please try again."},
      {"support_sent", "Request sent — we'll reply here"},
      {"custom_rules_domain_invalid", "Enter a valid domain, e.g. example.com"},
      {"custom_rules_cidr_invalid", "Enter a valid IPv4 address or range, e.g. 1.2.3.4 or 10.0.0.0/8"},
      {"toast_trying_next", "Trying next server…"},
      {"toast_connect_failed", "Failed to connect: {0}"},
      {"toast_traffic_taken", "Another VPN (network interface #{0}) has taken over the traffic: it now goes through that VPN, not Tarnwell. Turn the other VPN off."},
      {"toast_other_vpn", "Another VPN is already routing all traffic (network interface #{0}). Turn it off (for example Happ) and try again."},
      {"toast_admin_denied", "Administrator permission is needed to set up the VPN"},
      {"toast_service_failed", "Background service: {0}"},
      {"toast_service_installed", "Background service installed — no more password prompts"},
      {"toast_service_removed", "Background service removed"},
      {"toast_all_failed", "Connection failed. Try selecting a different country."},
      {"toast_country_failover", "Couldn't reach {0} — trying {1}…"},
      {"toast_connected_via_fallback", "{0} unavailable — connected via {1}"},
      {"toast_ping_failed", "Couldn't load server list. Check your connection."},
      {"toast_select_server", "Please select a location first"},
      {"toast_subscription_required", "An active subscription is required to connect"},
      {"toast_network", "Network error — check your connection"},
      {"update_available", "Version {0} is available"},
      {"devices_count", "Devices: {0}"},
      {"devices_removed", "Device removed"},
      {"devices_error", "Couldn't load your devices. Check your connection."},
      {"devices_code_hint",
       "On the new device choose \"Sign in with code\" and enter this code. It works once and "
       "is valid for {0}:{1}."},
  };
  for (const auto& [key, text] : texts) EXPECT_EQ(tr(Lang::En, key), text) << key;
}

TEST(ShippedTablesTest, RussianTextsGivenForTheSignInPageAndLanguages) {
  const std::pair<const char*, const char*> texts[] = {
      {"oauth_done_title", "Вы вошли"},
      {"oauth_done_body", "Эту вкладку можно закрыть и вернуться в Tarnwell."},
      {"oauth_cancelled", "Вход отменён. Эту вкладку можно закрыть."},
      {"oauth_failed", "Не удалось войти. Подробности — в приложении Tarnwell."},
      {"lang_en", "English"},
      {"lang_ru", "Русский"},
  };
  for (const auto& [key, text] : texts) EXPECT_EQ(tr(Lang::Ru, key), text) << key;
  EXPECT_EQ(tr(Lang::En, "lang_ru"), "Русский");
}

// The second line under a premium location is a word of the language, not the plan's name.
TEST(ShippedTablesTest, RussianServerRowTexts) {
  EXPECT_EQ(tr(Lang::Ru, "servers_premium"), "Премиум");
}

TEST(ShippedTablesTest, TrLooksUpTheLanguageElseTheKey) {
  EXPECT_EQ(tr(Lang::Ru, "tray_quit"), "Выйти");
  EXPECT_EQ(tr(Lang::En, "tray_quit"), "Quit");
  EXPECT_EQ(tr(Lang::Ru, "no_such_key"), "no_such_key");
  EXPECT_EQ(tarnwell::i18n::tr_args(Lang::En, "toast_country_failover", {"Germany", "France"}),
            "Couldn't reach Germany — trying France…");
  EXPECT_EQ(tarnwell::i18n::tr_args(Lang::Ru, "tray_tip_on", std::vector<std::string>{"Германия"}),
            "Tarnwell — подключено: Германия");
}

TEST(ShippedTablesTest, RussianPluralsOfCountryServers) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "1 сервер"},    {2, "2 сервера"},   {5, "5 серверов"},   {0, "0 серверов"},
      {11, "11 серверов"}, {12, "12 серверов"}, {21, "21 сервер"},   {22, "22 сервера"},
      {101, "101 сервер"}, {111, "111 серверов"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(tr_plural(Lang::Ru, "country_servers", n), text);
}

TEST(ShippedTablesTest, EnglishPluralsOfServersCount) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1, "1 location"}, {-1, "-1 location"}, {0, "0 locations"}, {2, "2 locations"},
      {-2, "-2 locations"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(tr_plural(Lang::En, "servers_count", n), text);
  EXPECT_EQ(tr_plural(Lang::En, "no_such_plural", 3), "no_such_plural");
  EXPECT_EQ(tr_plural(Lang::Ru, "devices_ago_hour", 3), "Был в сети 3 часа назад");
}

TEST(ShippedTablesTest, EveryRegionOfTheCountryTableHasATitle) {
  std::set<std::string> regions;
  for (const auto& [code, info] : tarnwell::i18n::countries()) regions.insert(info.region);
  EXPECT_EQ(regions.size(), 6u);
  for (const auto& region : regions) {
    const std::string key = "region_" + region;
    for (Lang lang : {Lang::En, Lang::Ru}) {
      EXPECT_TRUE(table(lang).strings.contains(key)) << key;
    }
  }
  EXPECT_TRUE(table(Lang::En).strings.contains("region_all"));
}

}  // namespace

namespace {

TEST(ShippedTablesTest, FirstUseFromManyThreadsSeesOneTable) {
  // Each case runs in its own process, so this is the tables' first use.
  std::vector<const char*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      seen[i] = tr(i % 2 ? Lang::Ru : Lang::En, "app_name").data();
      tarnwell::i18n::country_name("de", Lang::Ru);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen[0], tr(Lang::En, "app_name").data());
  EXPECT_EQ(seen[1], tr(Lang::Ru, "app_name").data());
  EXPECT_EQ(seen[2], seen[0]);
  EXPECT_EQ(seen[3], seen[1]);
}

}  // namespace
