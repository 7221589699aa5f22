#pragma once
// The one way a platform facility is reached, and replaced by a fake in tests. An interface derives from
// Seam<Interface>, and beside its real implementation defines which one the running OS gets:
//
//     class UrlOpener : public Seam<UrlOpener> { ... };                       // url_opener.hpp
//     template <> UrlOpener& Seam<UrlOpener>::systemDefault();                // declared after it
//     using ScopedUrlOpener = Seam<UrlOpener>::Scoped;
//
//     template <> UrlOpener& Seam<UrlOpener>::systemDefault() {              // url_opener.cpp
//         static DesktopUrlOpener opener;
//         return opener;
//     }
//
// Callers ask UrlOpener::current(); a test installs its fake for its own lifetime with ScopedUrlOpener.

#include <utility>

namespace sopora::platform {

template <typename Interface>
class Seam {
public:
    // The implementation in use: the one a test installed, else the running OS's.
    static Interface& current() {
        Interface* installed = _installed();
        return installed != nullptr ? *installed : systemDefault();
    }

    // Makes `replacement` the current implementation for the life of this object; scopes nest.
    class Scoped {
    public:
        explicit Scoped(Interface& replacement) : _previous(std::exchange(_installed(), &replacement)) {}
        ~Scoped() { _installed() = _previous; }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        Interface* _previous;
    };

    // The running OS's implementation; specialised once per interface, beside that implementation.
    static Interface& systemDefault();

protected:
    Seam() = default;
    ~Seam() = default;

private:
    static Interface*& _installed() {
        static Interface* installed = nullptr;
        return installed;
    }
};

}  // namespace sopora::platform
