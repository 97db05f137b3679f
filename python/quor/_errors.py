"""quor.Error: a failed call of a component, with the error information it left."""


class Error(Exception):
    """A component refused a call.

    number       the component's own error number (ptConnectionRefused, ...), or the
                 status itself when the failure is not one of the component's
    description  the component's text
    source       the ProgID of the component that failed ("Quor.SecurePop")
    help_file    the help file that documents the error, help_context its topic
    status       the 32-bit status of the call
    member       the member that was called
    """

    def __init__(self, number, description, source="", help_file="", help_context=0,
                 status=0, member=""):
        super().__init__(number, description)
        self.number = number
        self.description = description
        self.source = source
        self.help_file = help_file
        self.help_context = help_context
        self.status = status
        self.member = member

    def __str__(self):
        where = f"{self.source}: " if self.source else ""
        return f"{where}{self.member}: {self.description} (error {self.number})"
