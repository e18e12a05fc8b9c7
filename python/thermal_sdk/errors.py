"""The package's exception."""

__all__ = ["ThermalError"]


class ThermalError(RuntimeError):
    """A failed SDK call. ``code`` is the SDK's THERMAL_ERROR_* value (0 when
    the SDK gave none) and the message carries its text where it gave
    one."""

    def __init__(self, message, code=0):
        super().__init__(message)
        self.code = code
