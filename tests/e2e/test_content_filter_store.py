"""The compiled content filter is kept in the web view's filter store and compiled again only when its
rules change; filters that other rules left behind are removed."""

import os

from brimla_e2e import Session


def filter_folder(desktop):
    return os.path.join(desktop.home, ".local/share/ai.brimla.windows/EBWebView/ContentFilters")


def kept_filters(desktop):
    folder = filter_folder(desktop)
    return {name: os.stat(os.path.join(folder, name)).st_mtime_ns for name in os.listdir(folder)}


def start_and_check_the_rule(desktop):
    session = Session(desktop)
    try:
        # The host rule holds on every start, whether the filter was compiled or loaded.
        assert "error" in session.fetch("https://not-an-allowed-host.example/x")
    finally:
        session.close()


def test_a_later_start_loads_the_kept_filter_and_new_rules_replace_it(desktop):
    start_and_check_the_rule(desktop)
    first = kept_filters(desktop)
    assert len(first) == 1, first
    (name, written), = first.items()
    assert name.startswith("ContentRuleList-allowed-hosts-"), name

    start_and_check_the_rule(desktop)
    assert kept_filters(desktop) == first, "the filter was compiled again"

    # The filter that other rules (an earlier version's) compiled: this start compiles its own and
    # removes that one.
    older = "ContentRuleList-allowed-hosts-" + "0" * 64
    os.rename(os.path.join(filter_folder(desktop), name), os.path.join(filter_folder(desktop), older))
    start_and_check_the_rule(desktop)
    assert set(kept_filters(desktop)) == {name}, os.listdir(filter_folder(desktop))
