/*
 * Checks the decisions behind the support pages as plain function calls, with tables of inputs and
 * expected results and nothing drawn. The status and message tests call their function directly.
 * The others share one signed-in App over a FakeWorld across their rows, so every row sets each
 * field its function is judged by.
 */
#include <gtest/gtest.h>

#include "gui/model/tests/harness.h"
#include "i18n/i18n.h"
#include "tarnwell/gui/components/ticket_status_badge.h"
#include "tarnwell/gui/screens/support_body.h"

namespace tarnwell::gui::testing {
namespace {

using i18n::Lang;
namespace support = screens::support;

TEST(SupportTexts, StatusBadgesByStatus) {
  struct Case {
    std::string status;
    std::size_t fill, ink;
    std::string en, ru;
  };
  // Just "closed" and "answered" have a look of their own here. The empty, the capitalised and the
  // unknown status share the look of "open", so "pending" reads "Awaiting reply".
  const Case cases[] = {
      {"closed", 21, 20, "Resolved", "Решено"},
      {"answered", 6, 0, "Answered", "Есть ответ"},
      {"open", 24, 23, "Awaiting reply", "Ожидает ответа"},
      {"", 24, 23, "Awaiting reply", "Ожидает ответа"},
      {"Closed", 24, 23, "Awaiting reply", "Ожидает ответа"},  // exact values only
      {"pending", 24, 23, "Awaiting reply", "Ожидает ответа"},
  };
  for (const Case& c : cases) {
    const components::TicketStatusLook look = components::ticket_status_look(c.status);
    EXPECT_EQ(look.fill, c.fill) << c.status;
    EXPECT_EQ(look.ink, c.ink) << c.status;
    EXPECT_EQ(i18n::tr(Lang::En, look.label_key), c.en) << c.status;
    EXPECT_EQ(i18n::tr(Lang::Ru, look.label_key), c.ru) << c.status;
  }
}

TEST(SupportTexts, CategoryLabelsFallBackToOther) {
  struct Case {
    std::string id, en, ru;
  };
  // Ids are matched with their case: "billing" gives "Billing", but "Billing" falls back to
  // "Other", as do the empty id and "refund".
  const Case cases[] = {
      {"connection", "Connection", "Подключение"}, {"billing", "Billing", "Оплата"},
      {"account", "Account", "Аккаунт"},           {"other", "Other", "Другое"},
      {"", "Other", "Другое"},                     {"Billing", "Other", "Другое"},
      {"refund", "Other", "Другое"},
  };
  FakeWorld w;
  auto app = signed_in_app(w);
  for (const Case& c : cases) {
    // The language changes on a living App, so the label has to be looked up at each call and not
    // kept from an earlier one.
    app->ui_language = Lang::En;
    EXPECT_EQ(support::category_label(*app, c.id), c.en) << c.id;
    app->ui_language = Lang::Ru;
    EXPECT_EQ(support::category_label(*app, c.id), c.ru) << c.id;
  }
}

TEST(SupportTexts, FormIsReadyOnlyWithSubjectAndMessage) {
  struct Case {
    std::string subject, message;
    bool ready;
  };
  // Blank text counts as empty, yet white space around real text does no harm: " x " with "\ny\n"
  // is ready.
  const Case cases[] = {
      {"", "", false},       {"Slow", "", false},          {"", "It is slow", false}, {"   ", "It is slow", false},
      {"Slow", " \t\n", false}, {"Slow", "It is slow", true}, {" x ", "\ny\n", true},
  };
  FakeWorld w;
  auto app = signed_in_app(w);
  for (const Case& c : cases) {
    app->ticket_subject = c.subject;
    app->ticket_message = c.message;
    EXPECT_EQ(support::form_ready(*app), c.ready) << "[" << c.subject << "] [" << c.message << "]";
  }
}

TEST(SupportTexts, ReplyCanBeSentWithTextAndNoReplyOutstanding) {
  struct Case {
    std::string text;
    bool sending, can_send;
  };
  // The last row has good text and fails on the outstanding reply alone; the first three fail on
  // the text alone.
  const Case cases[] = {
      {"", false, false}, {"   ", false, false}, {"\n\t ", false, false},
      {"Thanks", false, true}, {"  ok  ", false, true}, {"Thanks", true, false},
  };
  FakeWorld w;
  auto app = signed_in_app(w);
  for (const Case& c : cases) {
    app->reply_text = c.text;
    app->reply_sending = c.sending;
    EXPECT_EQ(support::can_send_reply(*app), c.can_send) << "[" << c.text << "] " << c.sending;
  }
}

TEST(SupportTexts, OnlyExactlyUserIsTheUsersOwnMessage) {
  // Nothing is trimmed or folded to lower case, so "user " and "User" count as messages from the
  // other side.
  const std::pair<std::string, bool> cases[] = {
      {"user", true}, {"agent", false}, {"User", false}, {"", false}, {"user ", false}, {"system", false},
  };
  for (const auto& [from, mine] : cases) {
    tw_api::SupportMessage m;
    m.from = from;
    EXPECT_EQ(support::from_user(m), mine) << "[" << from << "]";
  }
}

}  // namespace
}  // namespace tarnwell::gui::testing
