"""The Agent Status view of a machine with LAN addresses (run under lan-ns, beside this file)."""
from views_helpers import agent_config, wait_texts


def test_status_lists_the_lan_addresses_sorted_and_spaced(rig):
    s = rig.start(agent_config())
    # Loopback is left out; the two addresses come sorted, two blanks each side of the dot.
    wait_texts(s, {"ag-ips": "10.77.0.5  ·  10.77.0.9", "ag-listen": "Yes"})
    # The runs of blanks survive in what the operator sees and copies.
    assert s.execute("return document.getElementById('ag-ips').innerText") == "10.77.0.5  ·  10.77.0.9"
