# The application's tables checked against each other: what the page's commands forward and
# what the Agent serves, over a real link on loopback.
rirazoduz_unit_tests(app_tests app)
