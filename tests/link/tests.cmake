rirazoduz_unit_tests(link_tests link)
