"""Stand-ins for the outside services that jobhook talks to, for the black-box tests."""
